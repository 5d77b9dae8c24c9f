// SPDX-License-Identifier: GPL-2.0-or-later
// An FT232R as the USB host sees it, in software, for the emulated PC's test of the FTDI port
// library: the function of a configfs gadget on FunctionFS, answering the vendor requests that
// libftdi and the kernel's ftdi_sio send, latching every byte of its bulk OUT endpoint as the pins'
// state and logging it with its time, giving that state back to read-pins, and sending the two
// modem-status bytes on its bulk IN endpoint as the chip does.
//
//   ft232r_emulator FFS_DIRECTORY LOG MARK_FIFO
//
// Every line of LOG is one event, with the seconds since boot (as /proc/uptime has them):
//   ready                          the descriptors are written: the gadget may be bound
//   out TIME BYTE                  a byte latched from bulk OUT (hexadecimal)
//   pins TIME BYTE                 a read-pins answered with the pins' state
//   request TIME TYPE REQ VALUE INDEX LENGTH   any other control request
//   event TIME NAME                bind, unbind, enable, disable, suspend, resume
//   mark NAME... TIME              a line written to MARK_FIFO, in its place among the bytes
//
// Order is the point of the log. The host's bulk OUT completes as soon as the kernel has put the
// data in this program's read, before the reader thread has run to latch it, so that a read-pins
// could see the byte before. The kernel wakes the reader at that moment, before the host's transfer
// ends: each control request and each mark first waits until the reader is back asleep in its read
// (its state in /proc), so a read-pins never answers with the byte before, and a mark never comes
// before a byte that was written ahead of it. (Asynchronous I/O would not do: FunctionFS posts its
// completions from a worker of the kernel's, which a busy machine may run later still.)
#define _GNU_SOURCE
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

// The descriptors below are written in the guest's own byte order, little-endian as USB's.

// The FT232R's vendor requests (bRequest), as its data sheet and libftdi name them.
enum {
  SIO_RESET = 0x00,
  SIO_SET_MODEM_CTRL = 0x01,
  SIO_SET_FLOW_CTRL = 0x02,
  SIO_SET_BAUDRATE = 0x03,
  SIO_SET_DATA = 0x04,
  SIO_POLL_MODEM_STATUS = 0x05,
  SIO_SET_EVENT_CHAR = 0x06,
  SIO_SET_ERROR_CHAR = 0x07,
  SIO_SET_LATENCY_TIMER = 0x09,
  SIO_GET_LATENCY_TIMER = 0x0A,
  SIO_SET_BITMODE = 0x0B,
  SIO_READ_PINS = 0x0C,
  SIO_READ_EEPROM = 0x90,
  SIO_WRITE_EEPROM = 0x91,
  SIO_ERASE_EEPROM = 0x92,
};

// The modem status that the chip sends at the head of every bulk IN packet: CTS, DSR, RI and DCD
// low, the transmitter empty.
static const uint8_t MODEM_STATUS[2] = {0x01, 0x60};

static const struct {
  struct usb_functionfs_descs_head_v2 header;
  __le32 fs_count;
  __le32 hs_count;
  struct {
    struct usb_interface_descriptor interface;
    struct usb_endpoint_descriptor_no_audio in;
    struct usb_endpoint_descriptor_no_audio out;
  } __attribute__((packed)) fs, hs;
} __attribute__((packed)) DESCRIPTORS = {
    .header =
        {
            .magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2,
            // The vendor requests go to the device, not to an interface: without ALL_CTRL_RECIP
            // the gadget's core would refuse them before this program saw them.
            .flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_ALL_CTRL_RECIP,
            .length = sizeof DESCRIPTORS,
        },
    .fs_count = 3,
    .hs_count = 3,
    .fs =
        {
            .interface = {.bLength = sizeof DESCRIPTORS.fs.interface,
                          .bDescriptorType = USB_DT_INTERFACE,
                          .bNumEndpoints = 2,
                          .bInterfaceClass = USB_CLASS_VENDOR_SPEC,
                          .bInterfaceSubClass = 0xFF,
                          .bInterfaceProtocol = 0xFF,
                          .iInterface = 1},
            .in = {.bLength = sizeof DESCRIPTORS.fs.in,
                   .bDescriptorType = USB_DT_ENDPOINT,
                   .bEndpointAddress = 1 | USB_DIR_IN,
                   .bmAttributes = USB_ENDPOINT_XFER_BULK,
                   .wMaxPacketSize = 64},
            .out = {.bLength = sizeof DESCRIPTORS.fs.out,
                    .bDescriptorType = USB_DT_ENDPOINT,
                    .bEndpointAddress = 2 | USB_DIR_OUT,
                    .bmAttributes = USB_ENDPOINT_XFER_BULK,
                    .wMaxPacketSize = 64},
        },
    .hs =
        {
            .interface = {.bLength = sizeof DESCRIPTORS.hs.interface,
                          .bDescriptorType = USB_DT_INTERFACE,
                          .bNumEndpoints = 2,
                          .bInterfaceClass = USB_CLASS_VENDOR_SPEC,
                          .bInterfaceSubClass = 0xFF,
                          .bInterfaceProtocol = 0xFF,
                          .iInterface = 1},
            .in = {.bLength = sizeof DESCRIPTORS.hs.in,
                   .bDescriptorType = USB_DT_ENDPOINT,
                   .bEndpointAddress = 1 | USB_DIR_IN,
                   .bmAttributes = USB_ENDPOINT_XFER_BULK,
                   .wMaxPacketSize = 512},
            .out = {.bLength = sizeof DESCRIPTORS.hs.out,
                    .bDescriptorType = USB_DT_ENDPOINT,
                    .bEndpointAddress = 2 | USB_DIR_OUT,
                    .bmAttributes = USB_ENDPOINT_XFER_BULK,
                    .wMaxPacketSize = 512},
        },
};

#define INTERFACE_NAME "FT232R USB UART"
static const struct {
  struct usb_functionfs_strings_head header;
  struct {
    __le16 code;
    const char text[sizeof INTERFACE_NAME];
  } __attribute__((packed)) english;
} __attribute__((packed)) STRINGS = {
    .header = {.magic = FUNCTIONFS_STRINGS_MAGIC, .length = sizeof STRINGS, .str_count = 1, .lang_count = 1},
    .english = {0x0409, INTERFACE_NAME},
};

static int logFile = -1;
static uint8_t latched = 0;   // the pins' state: the last byte from bulk OUT
static uint8_t bitMask = 0;   // which pins are outputs (set-bitmode's low byte)
static uint8_t latency = 16;  // the latency timer, in ms
static uint16_t eeprom[64];   // blank, as on a chip that was never programmed

static int outFile = -1, inFile = -1;
static volatile pid_t reader = 0;  // the reader thread's id, once it runs

static double Uptime(void) {
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// One line, one write: the guest's shell appends marks' acknowledgements to no file but this one.
static void Log(const char* format, ...) {
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  if (length > (int)sizeof line - 2) length = (int)sizeof line - 2;
  line[length++] = '\n';
  if (write(logFile, line, (size_t)length) != length) perror("ft232r: log");
}

static void Fail(const char* what) {
  perror(what);
  exit(1);
}

// Bulk OUT: every byte latched, in order, with its time.
static void* ReadOut(void* unused) {
  (void)unused;
  reader = (pid_t)syscall(SYS_gettid);
  uint8_t buffer[512];
  for (;;) {
    // Blocks while the host has the endpoint disabled (the gadget unbound), and until data comes.
    const ssize_t count = read(outFile, buffer, sizeof buffer);
    if (count < 0) {
      usleep(10000);  // the endpoint went away under the read: asked again once it is back
      continue;
    }
    for (ssize_t byte = 0; byte < count; ++byte) {
      __atomic_store_n(&latched, buffer[byte], __ATOMIC_SEQ_CST);
      Log("out %.6f %02x", Uptime(), buffer[byte]);
    }
  }
  return NULL;
}

// Bulk IN: the modem status, whenever the host asks for data.
static void* WriteIn(void* unused) {
  (void)unused;
  for (;;) {
    if (write(inFile, MODEM_STATUS, sizeof MODEM_STATUS) < 0) usleep(10000);
  }
  return NULL;
}

// Waits until the reader is asleep in its read, having latched and logged all that it was woken for.
static void TakeCompletions(void) {
  char path[64], stat[512];
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", (int)reader);
  for (int tries = 0; tries < 100000; ++tries) {
    const int file = open(path, O_RDONLY);
    const ssize_t size = file < 0 ? -1 : read(file, stat, sizeof stat - 1);
    if (file >= 0) close(file);
    if (size <= 0) return;
    stat[size] = '\0';
    const char* state = strrchr(stat, ')');
    if (state != NULL && state[1] == ' ' && state[2] == 'S') return;
    sched_yield();
  }
}

static uint8_t Pins(void) {
  // Output pins show the latch; inputs float high through the chip's pull-ups.
  return (uint8_t)((__atomic_load_n(&latched, __ATOMIC_SEQ_CST) & bitMask) | (uint8_t)~bitMask);
}

static void Reply(int ep0, const void* data, size_t size, uint16_t wanted) {
  if (size > wanted) size = wanted;
  if (write(ep0, data, size) < 0) perror("ft232r: ep0 reply");
}

static void Acknowledge(int ep0, uint16_t length) {
  uint8_t data[64];
  if (read(ep0, data, length < sizeof data ? length : sizeof data) < 0) perror("ft232r: ep0 status");
}

static void Stall(int ep0, const struct usb_ctrlrequest* setup) {
  // A transfer in the wrong direction stalls the control endpoint.
  if (setup->bRequestType & USB_DIR_IN) {
    if (read(ep0, NULL, 0) < 0 && errno != EL2HLT) perror("ft232r: stall");
  } else {
    if (write(ep0, NULL, 0) < 0 && errno != EL2HLT) perror("ft232r: stall");
  }
}

static void Setup(int ep0, const struct usb_ctrlrequest* setup) {
  TakeCompletions();
  const uint16_t value = le16toh(setup->wValue), index = le16toh(setup->wIndex), length = le16toh(setup->wLength);
  const int vendor = (setup->bRequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR;
  if (vendor && setup->bRequest == SIO_READ_PINS) {
    const uint8_t pins = Pins();
    Log("pins %.6f %02x", Uptime(), pins);
    Reply(ep0, &pins, 1, length);
    return;
  }
  Log("request %.6f %02x %02x %04x %04x %u", Uptime(), setup->bRequestType, setup->bRequest, value, index, length);
  if (!vendor) {
    Stall(ep0, setup);
    return;
  }
  switch (setup->bRequest) {
    case SIO_POLL_MODEM_STATUS:
      Reply(ep0, MODEM_STATUS, sizeof MODEM_STATUS, length);
      return;
    case SIO_GET_LATENCY_TIMER:
      Reply(ep0, &latency, 1, length);
      return;
    case SIO_READ_EEPROM: {
      const uint16_t word = htole16(eeprom[index % 64]);
      Reply(ep0, &word, sizeof word, length);
      return;
    }
    case SIO_SET_LATENCY_TIMER:
      latency = (uint8_t)value;
      break;
    case SIO_SET_BITMODE:
      bitMask = (uint8_t)value;
      break;
    case SIO_RESET:
    case SIO_SET_MODEM_CTRL:
    case SIO_SET_FLOW_CTRL:
    case SIO_SET_BAUDRATE:
    case SIO_SET_DATA:
    case SIO_SET_EVENT_CHAR:
    case SIO_SET_ERROR_CHAR:
    case SIO_WRITE_EEPROM:
    case SIO_ERASE_EEPROM:
      break;
    default:
      Stall(ep0, setup);
      return;
  }
  if (setup->bRequestType & USB_DIR_IN) {
    Reply(ep0, NULL, 0, 0);
  } else {
    Acknowledge(ep0, length);
  }
}

// Each endpoint has a thread of its own, which may block in its read or write.
static void OpenEndpoints(const char* directory) {
  char path[512];
  snprintf(path, sizeof path, "%s/ep1", directory);
  inFile = open(path, O_RDWR);
  snprintf(path, sizeof path, "%s/ep2", directory);
  outFile = open(path, O_RDWR);
  if (inFile < 0 || outFile < 0) Fail("ft232r: endpoint files");
  pthread_t out, in;
  if (pthread_create(&out, NULL, ReadOut, NULL) != 0 || pthread_create(&in, NULL, WriteIn, NULL) != 0) {
    Fail("ft232r: threads");
  }
  while (__atomic_load_n(&reader, __ATOMIC_SEQ_CST) == 0) usleep(1000);
}

static const char* EventName(int type) {
  switch (type) {
    case FUNCTIONFS_BIND:
      return "bind";
    case FUNCTIONFS_UNBIND:
      return "unbind";
    case FUNCTIONFS_ENABLE:
      return "enable";
    case FUNCTIONFS_DISABLE:
      return "disable";
    case FUNCTIONFS_SUSPEND:
      return "suspend";
    case FUNCTIONFS_RESUME:
      return "resume";
    default:
      return "other";
  }
}

static void Event(int ep0, const struct usb_functionfs_event* event) {
  if (event->type == FUNCTIONFS_SETUP) {
    Setup(ep0, &event->u.setup);
    return;
  }
  TakeCompletions();
  Log("event %.6f %s", Uptime(), EventName(event->type));
}

// A line from the mark FIFO, logged after every byte that came before it.
static void Mark(int fifo) {
  static char pending[512];
  static size_t used = 0;
  const ssize_t count = read(fifo, pending + used, sizeof pending - 1 - used);
  if (count <= 0) return;
  used += (size_t)count;
  char* end;
  while ((end = memchr(pending, '\n', used)) != NULL) {
    *end = '\0';
    TakeCompletions();
    Log("mark %s %.6f", pending, Uptime());
    used -= (size_t)(end + 1 - pending);
    memmove(pending, end + 1, used);
  }
  if (used == sizeof pending - 1) used = 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s FFS_DIRECTORY LOG MARK_FIFO\n", argv[0]);
    return 2;
  }
  logFile = open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Opened for writing too, so that it never reads as ended between two writers.
  const int fifo = open(argv[3], O_RDWR | O_NONBLOCK);
  char path[512];
  snprintf(path, sizeof path, "%s/ep0", argv[1]);
  const int ep0 = open(path, O_RDWR);
  if (logFile < 0 || fifo < 0 || ep0 < 0) Fail("ft232r: open");
  if (write(ep0, &DESCRIPTORS, sizeof DESCRIPTORS) < 0) Fail("ft232r: descriptors");
  if (write(ep0, &STRINGS, sizeof STRINGS) < 0) Fail("ft232r: strings");
  OpenEndpoints(argv[1]);
  Log("ready %.6f", Uptime());

  struct pollfd watched[2] = {{ep0, POLLIN, 0}, {fifo, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("ft232r: poll");
    }
    if (watched[0].revents & POLLIN) {
      struct usb_functionfs_event events[4];
      const ssize_t count = read(ep0, events, sizeof events);
      if (count < 0 && errno != EAGAIN && errno != EINTR) Fail("ft232r: ep0");
      for (ssize_t i = 0; i < count / (ssize_t)sizeof events[0]; ++i) Event(ep0, &events[i]);
    }
    if (watched[1].revents & POLLIN) Mark(fifo);
  }
}
