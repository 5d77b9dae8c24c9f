# SPDX-License-Identifier: GPL-2.0-or-later
"""The settings that the port library's double (tests/doubles/inpout_double.c) takes from its
environment. A test that does not mean to set them takes them out of the environment it was given,
so that a developer's shell, or a test that ran the double before, cannot change what it sees."""

SETTINGS = ("INPOUT_DOUBLE_LOG", "INPOUT_DOUBLE_MODE", "INPOUT_DOUBLE_ACCESS_MS")


def without_double_settings(env):
    """`env` (a dict, changed in place and returned) with none of the double's settings."""
    for name in SETTINGS:
        env.pop(name, None)
    return env
