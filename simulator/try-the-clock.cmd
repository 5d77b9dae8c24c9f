@rem SPDX-License-Identifier: GPL-2.0-or-later
@rem The clock without hardware on Windows: opens the display window, then runs the clock here.
@echo off
rem The tessaline.exe of this folder loads the simulator's inpout32.dll that lies beside it, so the
rem real port library beside the other tessaline.exe is never replaced. Switches given here go to
rem the clock, before the port address that makes it a clock: try-the-clock /12
start "" "%~dp0tessaline-display.exe"
"%~dp0tessaline.exe" %* /o 378
