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
// data in this function's request, before this program has seen it: each control request and each
// mark first takes every OUT completion that the kernel already has (asynchronous I/O, asked without
// waiting), so a read-pins never answers with the byte before, and a mark never comes before a
// byte that was written ahead of it.
#define _GNU_SOURCE
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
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

static aio_context_t aio = 0;
static int completions = -1;  // the eventfd that the kernel signals for each completion
static int outFile = -1, inFile = -1;
static uint8_t outBuffer[512];
static struct iocb outRead, inWrite;
static int outPending = 0, inPending = 0, enabled = 0;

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

static int Submit(struct iocb* request, int file, uint16_t opcode, void* buffer, size_t size) {
  memset(request, 0, sizeof *request);
  request->aio_fildes = (uint32_t)file;
  request->aio_lio_opcode = opcode;
  request->aio_buf = (uint64_t)(uintptr_t)buffer;
  request->aio_nbytes = size;
  request->aio_flags = IOCB_FLAG_RESFD;
  request->aio_resfd = (uint32_t)completions;
  struct iocb* requests[1] = {request};
  return syscall(SYS_io_submit, aio, 1, requests) == 1;
}

// Both endpoints busy whenever the host may use them: a read waiting on bulk OUT, the modem status
// waiting on bulk IN.
static void Resubmit(void) {
  if (!enabled) return;
  if (!outPending) outPending = Submit(&outRead, outFile, IOCB_CMD_PREAD, outBuffer, sizeof outBuffer);
  if (!inPending) inPending = Submit(&inWrite, inFile, IOCB_CMD_PWRITE, (void*)MODEM_STATUS, sizeof MODEM_STATUS);
}

// Every completion that the kernel already has, without waiting for more.
static void TakeCompletions(void) {
  struct io_event events[16];
  for (;;) {
    struct timespec none = {0, 0};
    long count = syscall(SYS_io_getevents, aio, 0, 16, events, &none);
    if (count <= 0) break;
    for (long i = 0; i < count; ++i) {
      struct iocb* request = (struct iocb*)(uintptr_t)events[i].obj;
      if (request == &outRead) {
        outPending = 0;
        for (long byte = 0; byte < events[i].res; ++byte) {
          latched = outBuffer[byte];
          Log("out %.6f %02x", Uptime(), latched);
        }
      } else if (request == &inWrite) {
        inPending = 0;
      }
    }
  }
  Resubmit();
}

static uint8_t Pins(void) {
  // Output pins show the latch; inputs float high through the chip's pull-ups.
  return (uint8_t)((latched & bitMask) | (uint8_t)~bitMask);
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

// Without O_NONBLOCK a submission on an endpoint that the host has let go (the gadget unbound)
// would wait, inside io_submit, until the endpoint is enabled again, and no request or mark would
// be answered meanwhile; with it the submission fails at once and is made again at the next enable.
static void OpenEndpoints(const char* directory) {
  char path[512];
  snprintf(path, sizeof path, "%s/ep1", directory);
  inFile = open(path, O_RDWR | O_NONBLOCK);
  snprintf(path, sizeof path, "%s/ep2", directory);
  outFile = open(path, O_RDWR | O_NONBLOCK);
  if (inFile < 0 || outFile < 0) Fail("ft232r: endpoint files");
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
  if (event->type == FUNCTIONFS_ENABLE) {
    enabled = 1;
    Resubmit();
  } else if (event->type == FUNCTIONFS_DISABLE || event->type == FUNCTIONFS_UNBIND) {
    // The kernel ends the pending transfers; their completions come through the eventfd.
    enabled = 0;
  }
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
  completions = eventfd(0, EFD_NONBLOCK);
  if (completions < 0 || syscall(SYS_io_setup, 8, &aio) < 0) Fail("ft232r: asynchronous I/O");
  Log("ready %.6f", Uptime());

  struct pollfd watched[3] = {{ep0, POLLIN, 0}, {completions, POLLIN, 0}, {fifo, POLLIN, 0}};
  for (;;) {
    if (poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("ft232r: poll");
    }
    if (watched[0].revents & POLLIN) {
      struct usb_functionfs_event events[4];
      const ssize_t count = read(ep0, events, sizeof events);
      if (count < 0 && errno != EAGAIN && errno != EINTR) Fail("ft232r: ep0");
      for (ssize_t i = 0; i < count / (ssize_t)sizeof events[0]; ++i) Event(ep0, &events[i]);
    }
    if (watched[1].revents & POLLIN) {
      uint64_t signalled;
      if (read(completions, &signalled, sizeof signalled) < 0 && errno != EAGAIN) Fail("ft232r: eventfd");
      TakeCompletions();
    }
    if (watched[2].revents & POLLIN) Mark(fifo);
  }
}
