// Small numeric helpers: radius tests, 4- and 8-bit rotations and a table of
// square roots. Plain functions, safe on any thread except the square-root
// table, which belongs to the thread that runs the frame loop.
#pragma once

#include <cstdint>

// radius² ≥ (x1 - x2)² + (y1 - y2)²; computed exactly, so far-apart points
// never wrap round into "near".
bool IsWithinRadius(std::int32_t radius, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
// (x1 - x2)² + (y1 - y2)² ≥ radius².
bool IsBeyondRadius(std::int32_t radius, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);

// The low four bits of value rotated by one bit, count times (none for a
// count of 0 or less); the result is 0 to 15.
std::uint8_t RotateLeft4(std::uint8_t value, int count);
std::uint8_t RotateRight4(std::uint8_t value, int count);
std::uint8_t RotateLeft8(std::uint8_t value);
std::uint8_t RotateRight8(std::uint8_t value);

// Replaces the table by count entries, entry i the square root of i (worked
// out in double precision, kept as float); a count of 0 or less leaves none.
void BuildSqrtTable(int count);
// Entry index of the table; 0 outside it (also when there is no table).
float SqrtTableValue(int index);
void FreeSqrtTable();
