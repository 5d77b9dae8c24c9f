// SPDX-License-Identifier: GPL-2.0-or-later
// Which eight GPIO lines carry the clock's byte, and on which chip: the default for the Raspberry
// Pi's 40-pin header, and the user's setting TESSALINE_GPIO that names others.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace gpio {

/// The name of the environment variable that the library reads, and nothing else does.
inline constexpr const char* SETTING_NAME = "TESSALINE_GPIO";

struct LineSetting {
  std::string chip;                 // "gpiochip0", a number, a device path, a chip's label, or
                                    // empty: the header's chip
  std::array<unsigned, 8> offsets;  // the line of data bit 0 first

  bool operator==(const LineSetting&) const = default;
};

/// The labels of the chip that carries the Raspberry Pi's header, whatever its number: the Pi 5's
/// (gpiochip4 on early kernels, gpiochip0 after a renumbering in the 6.6 series, no gpiochip0 at all
/// on recent 6.12 kernels), the Pi 4's, and the Pi 3's and Zero 2 W's. On each the header's GPIO n
/// is the chip's line n.
inline constexpr std::array<const char*, 3> HEADER_CHIP_LABELS{"pinctrl-rp1", "pinctrl-bcm2711", "pinctrl-bcm2835"};

/// The chip taken on other boards, where no chip carries one of those labels.
inline constexpr const char* FALLBACK_CHIP = "gpiochip0";

/// The Raspberry Pi's header pins 29, 31, 32, 33, 35, 36, 37 and 38, for data bits 0 to 7: eight
/// lines side by side at the header's far end, with grounds at pins 30, 34 and 39 among them, clear
/// of I2C (GPIO 2, 3), SPI0 (GPIO 7 to 11), the UART (GPIO 14, 15), the HAT's ID EEPROM (GPIO 0, 1)
/// and 1-Wire (GPIO 4). The chip is left empty: the header's chip, found by its label.
inline const LineSetting DEFAULT_LINES{"", {5, 6, 12, 13, 19, 16, 26, 20}};

/// The setting as the user writes it: "CHIP" (the default lines on another chip) or
/// "CHIP:L0,L1,L2,L3,L4,L5,L6,L7" (eight different line numbers in decimal, data bit 0 first).
/// Blanks around the parts are allowed. Null or the empty text: the default. Anything else: none.
std::optional<LineSetting> ParseLineSetting(const char* text);

}  // namespace gpio
