#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The guest's first process, before systemd: installs the clock's package with dpkg and enables the
# clock on the port at 378, as on a machine's disk before it boots (no systemd runs yet, so the
# package's scripts start nothing), then hands over to systemd. What dpkg and systemctl said is
# kept for the test's driver, which shows it to the host.
# The kernel starts its first process with no PATH, and dpkg looks for its helpers there.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t devtmpfs devtmpfs /dev
log=/var/tmp/service-test-preinit
{
  started=$(cut -d' ' -f1 /proc/uptime)
  dpkg -i /var/tmp/clock-1.deb
  echo "dpkg exit $?"
  systemctl enable tessaline@378.service
  echo "systemctl exit $?"
  echo "seconds $started $(cut -d' ' -f1 /proc/uptime)"
} >$log 2>&1
rm -f /var/tmp/clock-1.deb
exec /sbin/init "$@"
