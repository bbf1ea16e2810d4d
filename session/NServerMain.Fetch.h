// The array text of the data fetch: a one-dimensional array of values sent as
// one line ("emptyArray" for none), and rows read back from the same escaped
// format. The fetch and metadata members of TNServer are declared with the
// class (session/NServerMain.h) and defined beside these.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Variant.h"

// "emptyArray" for Empty, Null and an array without elements; otherwise the
// elements from index 0 to the upper bound as text, each line feed, ";" and
// "\" in them preceded by "\", joined with ";". Another value counts as an
// array of that one value. Fails with EConvertError for an element without a
// text form (an array).
std::string EncodeArrayText(const platform::Variant& AValue);

// Cells of the text: ";" ends a cell, a line feed ends a cell and its row,
// "\" makes the next character literal, carriage returns are skipped; a last
// cell that nothing ends is dropped. Two-dimensional [0..A-1, 0..B-1] (cell,
// row), or with AOneDim [0..A-1] where a line feed returns to index 0; cells
// never stored are "". More cells than that fails with EVariantBoundsError;
// counts that claim more than a thousand cells beyond those the text ends
// fail before anything is made, with MismatchedCountsText.
platform::Variant DecodeArrayText(const std::string& AText, int32_t ACountA, int32_t ACountB,
                                  bool AOneDim);

// The message of an array text whose counts claim AClaimed cells while its
// text ends AHeld.
std::string MismatchedCountsText(int64_t AClaimed, int64_t AHeld);

// A fixed-point decimal with up to four decimals, in ten-thousandths, as the
// fetch writes it ("." as separator, no trailing zeros: 12.5, -3, 0.0001).
std::string FormatDataVersion(int64_t AValue);
// Reads such a decimal (more than four decimals are cut); fails with
// EConvertError "'<text>' is not a valid floating point value".
int64_t ParseDataVersion(const std::string& AText);
