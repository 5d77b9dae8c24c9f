# SPDX-License-Identifier: GPL-2.0-or-later
# The FT232R in software, as a guest puts it on its USB bus: the kernel's USB modules, the configfs
# gadget 0403:6001 with the FT232R's bcdDevice, the emulator on its FunctionFS function, and binding
# the gadget to dummy_hcd's device side (plugging the chip in) and unbinding it (unplugging). Plain
# POSIX sh, sourced by the busybox guest's /init and by the booted guest's unit. MODULES names the
# directory of the .ko files, LOG the emulator's log, MARKS its mark FIFO, SERIAL the serial number.

GADGET=/sys/kernel/config/usb_gadget/ft232r
DEVICE=/sys/bus/usb/devices/1-1

load_usb_modules() {
  for module in usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_fs usbserial ftdi_sio; do
    # Full speed, as a real FT232R: 64-byte bulk packets, one frame a millisecond.
    [ $module = dummy_hcd ] && parameters=is_high_speed=0 || parameters=
    # A module that is in the kernel already (a booted system's usbcore) is no failure.
    grep -q "^$(echo $module | tr - _) " /proc/modules && continue
    insmod "$MODULES/$module.ko" $parameters || echo "insmod $module failed"
  done
}

# The gadget with its function, the emulator started on it; not yet bound.
make_ft232r() {
  grep -q ' /sys/kernel/config ' /proc/mounts || mount -t configfs configfs /sys/kernel/config
  mkdir $GADGET $GADGET/strings/0x409 $GADGET/configs/c.1 $GADGET/functions/ffs.ft232r
  echo 0x0403 >$GADGET/idVendor
  echo 0x6001 >$GADGET/idProduct
  echo 0x0600 >$GADGET/bcdDevice  # what tells libftdi and ftdi_sio that the chip is an FT232R
  echo 0x0200 >$GADGET/bcdUSB
  echo FTDI >$GADGET/strings/0x409/manufacturer
  echo "FT232R USB UART" >$GADGET/strings/0x409/product
  echo "$SERIAL" >$GADGET/strings/0x409/serialnumber
  echo 90 >$GADGET/configs/c.1/MaxPower
  ln -s $GADGET/functions/ffs.ft232r $GADGET/configs/c.1/
  mkdir -p /dev/ffs
  mount -t functionfs ft232r /dev/ffs
  mkfifo "$MARKS"
  "$EMULATOR" /dev/ffs "$LOG" "$MARKS" &
  emulator=$!
  tries=0
  while ! grep -q "^ready " "$LOG" 2>/dev/null && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
}

bind() { echo dummy_udc.0 >$GADGET/UDC; }
unbind() { echo "" >$GADGET/UDC; }
