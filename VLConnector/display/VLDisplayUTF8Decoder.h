#pragma once
// The table-driven UTF-8 decoding automaton (state 0 accepts, state 1 rejects), used to show the
// characters of a record's text in debug descriptions.

#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr uint32_t VLDisplayUTF8Accept = 0;
inline constexpr uint32_t VLDisplayUTF8Reject = 1;

// Feeds one byte; answers the new state. A code point is complete whenever the state is 0.
uint32_t decode(uint32_t* state, uint32_t* codep, uint32_t byte);

// The characters of a UTF-8 text, one code point each. Each malformed sequence (a lead byte
// with the continuation bytes it announces, or a run of stray continuation bytes) gives one
// U+FFFD, and decoding goes on with the byte that did not belong to it.
std::vector<uint32_t> VLDisplayCharactersOfUTF8(std::string_view text);
