# SPDX-License-Identifier: GPL-2.0-or-later
# The emulated Pi's header as both of its guests read it, sourced once sysfs is mounted: BASE, the
# sysfs number of the header chip's line 0, and data_byte for tests/guest_side.sh's waits.

for chip in /sys/class/gpio/gpiochip*; do
  [ "$(cat $chip/label)" = pinctrl-bcm2835 ] && BASE=$(cat $chip/base)
done

# The data lines' byte now, bit 0 on GPIO 5 to bit 7 on GPIO 20, from the levels that the kernel
# shows in debugfs: the host's trace has the writes alone.
data_byte() {
  awk -v base="$BASE" 'BEGIN { split("5 6 12 13 19 16 26 20", line) }
    { value = 1; for (bit = 1; bit <= 8; ++bit) { if ($1 == "gpio-" (base + line[bit]) && / out hi/) byte += value; value *= 2 } }
    END { print byte + 0 }' /sys/kernel/debug/gpio
}
