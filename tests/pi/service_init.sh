#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The first process of the emulated Pi's Debian root in the GPIO service test: installs the package
# with dpkg, as an administrator would, enables its unit with systemctl, and hands the machine to
# systemd, which then starts the clock with nobody logged in. What dpkg and systemctl said, and the
# uptimes around them, go to /var/local/tessaline-test for the driver to show.
# The kernel starts the first process without a PATH, which dpkg needs.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
TEST=/var/local/tessaline-test
mount -t proc proc /proc
read -r started _ </proc/uptime
dpkg -i $TEST/tessaline.deb >$TEST/dpkg.log 2>&1
echo "exit $?" >$TEST/dpkg.code
systemctl enable tessaline-gpio.service >$TEST/enable.log 2>&1
echo "exit $?" >$TEST/enable.code
read -r installed _ </proc/uptime
echo "init $started installed $installed" >$TEST/uptime
umount /proc
exec /sbin/init
