// The splash image that zabrik-onefile build --splash carries: a resource of
// its own beside the payload, which the launcher's parent shows while a
// slow start has no window of the application's yet. Its layout, shared by
// the tool that writes it and the launcher that reads it.
#pragma once

#include <cstddef>
#include <cstdint>

// Resource splash_resource_id of type RT_RCDATA (10); a build without a
// splash has none.
constexpr std::uint16_t splash_resource_id = 28;

// The resource: the marker, the timeout in milliseconds (32-bit, little
// endian), then the image file (PNG or BMP) byte for byte to the end.
constexpr char splash_resource_marker[4] = {'Z', 'S', 'P', '1'};
constexpr std::size_t splash_timeout_offset = 4;
constexpr std::size_t splash_image_offset = 8;

// How long the splash stays at most when nothing else hides it, and the
// longest timeout a build may give (--splash-timeout, in seconds).
constexpr std::uint32_t default_splash_timeout_seconds = 30;
constexpr std::uint32_t max_splash_timeout_seconds = 3600;

// The largest side an image may have: larger than any screen's in use, small
// enough that its pixels (4 bytes each) stay far below what a process can map.
constexpr std::uint32_t max_splash_side = 8192;

// A start whose application has shown no window by this time since the
// start shows the splash; a faster one (a warm cached start) shows nothing.
constexpr std::uint32_t splash_delay_milliseconds = 300;

// The environment variable that names the event which hides the splash
// when the application sets it (OpenEventW with EVENT_MODIFY_STATE, then
// SetEvent): set only by a build with a splash.
#define ZABRIK_SPLASH_EVENT_VARIABLE "ZABRIK_SPLASH_EVENT"
