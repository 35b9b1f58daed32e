// Text operations on GBK byte strings.
//
// A Text is GBK bytes without zero bytes: a byte below 0x80 is a one-byte
// character, a byte of 0x80 or above starts a two-byte character together with
// the byte after it. Lengths and positions count bytes, positions are 1-based,
// and -1 means "not found". Callers rely on the exact "" / -1 edge results.
//
// Character-aware operations (Find, ReplaceAll, Split, RemoveSpaces, Upper,
// Lower, ToFullWidth, ToHalfWidth) never match or cut at the trail byte of a
// two-byte character. Left, Right, Mid and ReplaceAt work on plain byte
// positions and may cut a character in half.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace xl {

using Text = std::string;   // GBK bytes, never a zero byte
using Bytes = std::string;  // any bytes, zero bytes allowed
using TextList = std::vector<Text>;

inline constexpr int kNotFound = -1;

int TextLength(std::string_view text);

// The concatenation of any number of texts.
Text Join(std::initializer_list<std::string_view> texts);

// Unsigned byte-by-byte comparison; <0, 0, >0.
int Compare(std::string_view a, std::string_view b);

// Empty sought text: 1 when the searched part is not empty, else -1.
// start below 1 counts as 1. Ignoring case folds ASCII letters only: one-byte
// characters, never the trail byte of a two-byte character.
int Find(std::string_view text, std::string_view sought, int start = 1, bool ignoreCase = false);

Text Left(std::string_view text, int n);
Text Right(std::string_view text, int n);
Text Mid(std::string_view text, int start, int n);

// Removes n bytes after the first start-1 bytes (start clamped to 0..length).
Text ReplaceAt(std::string_view text, int start, int n);
// As above, then inserts newText there (n = 0: plain insertion).
Text ReplaceAt(std::string_view text, int start, int n, std::string_view newText);

// count < 0 means "all"; start below 1 counts as 1. After a replacement the
// scan goes on right after the old text, taken as a character start.
Text ReplaceAll(std::string_view text, std::string_view oldText, std::string_view newText = "",
                int start = 1, int count = -1, bool caseSensitive = true);

// mostPieces < 0 means "all"; once that many members are made the rest is
// dropped. A delimiter at the very end adds no empty member.
TextList Split(std::string_view text, std::string_view delimiter = ",", int mostPieces = -1);

Text RemoveSpaces(std::string_view text);
Text Upper(std::string_view text);
Text Lower(std::string_view text);
Text ToFullWidth(std::string_view text);
Text ToHalfWidth(std::string_view text);
Text BlankText(int n);
Text Char(int code);

// Whole-number part after ToHalfWidth, leading blanks and one sign; 0 without
// digits. Values beyond the 64-bit range saturate.
std::int64_t ToInteger(std::string_view text);
double ToNumber(std::string_view text);
Text IntegerToText(std::int64_t value);

// Bytes up to the first zero byte.
Text BytesToText(std::string_view bytes);
Bytes TextToBytes(std::string_view text);

Bytes BlankBytes(int n);
Bytes BytesLeft(std::string_view bytes, int n);  // n < 0: empty
int BytesLength(std::string_view bytes);

}  // namespace xl
