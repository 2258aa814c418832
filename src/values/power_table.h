// The power-of-ten table of the scaling step: 38 extended constants, each the
// extended value nearest (ties to even) to its power of ten.  Three rows per
// sign; row r holds 10^(k * 8^r) for k = 1..7 (rows 0 and 1) or k = 1..5
// (row 2).  Positive powers up to 10^24 are exact.  The literals were
// produced with exact rational arithmetic and are checked the same way by the
// tests (big integers, no floating point).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "values/extended.h"

namespace celljet::values {

struct PowerOfTen {
  int16_t power;
  Extended value;
};

// First index of each row within one sign's half, and the half's size.
inline constexpr std::array<std::size_t, 3> kPowerRowStart = {0, 7, 14};
inline constexpr std::size_t kPowerHalfSize = 19;

inline constexpr std::array<PowerOfTen, 2 * kPowerHalfSize> kPowersOfTen = {{
    // Positive half, row 0: 10^1 .. 10^7.
    {1, {0xA000000000000000u, 3}},
    {2, {0xC800000000000000u, 6}},
    {3, {0xFA00000000000000u, 9}},
    {4, {0x9C40000000000000u, 13}},
    {5, {0xC350000000000000u, 16}},
    {6, {0xF424000000000000u, 19}},
    {7, {0x9896800000000000u, 23}},
    // Row 1: 10^8 .. 10^56.
    {8, {0xBEBC200000000000u, 26}},
    {16, {0x8E1BC9BF04000000u, 53}},
    {24, {0xD3C21BCECCEDA100u, 79}},
    {32, {0x9DC5ADA82B70B59Eu, 106}},
    {40, {0xEB194F8E1AE525FDu, 132}},
    {48, {0xAF298D050E4395D7u, 159}},
    {56, {0x82818F1281ED44A0u, 186}},
    // Row 2: 10^64 .. 10^320.
    {64, {0xC2781F49FFCFA6D5u, 212}},
    {128, {0x93BA47C980E98CE0u, 425}},
    {192, {0xE070F78D3927556Bu, 637}},
    {256, {0xAA7EEBFB9DF9DE8Eu, 850}},
    {320, {0x81842F29F2CCE376u, 1063}},
    // Negative half, row 0: 10^-1 .. 10^-7.
    {-1, {0xCCCCCCCCCCCCCCCDu, -4}},
    {-2, {0xA3D70A3D70A3D70Au, -7}},
    {-3, {0x83126E978D4FDF3Bu, -10}},
    {-4, {0xD1B71758E219652Cu, -14}},
    {-5, {0xA7C5AC471B478423u, -17}},
    {-6, {0x8637BD05AF6C69B6u, -20}},
    {-7, {0xD6BF94D5E57A42BCu, -24}},
    // Row 1: 10^-8 .. 10^-56.
    {-8, {0xABCC77118461CEFDu, -27}},
    {-16, {0xE69594BEC44DE15Bu, -54}},
    {-24, {0x9ABE14CD44753B53u, -80}},
    {-32, {0xCFB11EAD453994BAu, -107}},
    {-40, {0x8B61313BBABCE2C6u, -133}},
    {-48, {0xBB127C53B17EC159u, -160}},
    {-56, {0xFB158592BE068D2Fu, -187}},
    // Row 2: 10^-64 .. 10^-320.
    {-64, {0xA87FEA27A539E9A5u, -213}},
    {-128, {0xDDD0467C64BCE4A1u, -426}},
    {-192, {0x91FF83775423CC06u, -638}},
    {-256, {0xC0314325637A193Au, -851}},
    {-320, {0xFD00B897478238D1u, -1064}},
}};

}  // namespace celljet::values
