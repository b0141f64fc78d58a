#pragma once
// Message digests of a byte buffer, each returned as a new buffer (MD2 and MD4 16 bytes, MD5 16,
// SHA-1 20, SHA-224 28, SHA-256 32, SHA-384 48, SHA-512 64). MD4 needs OpenSSL's legacy
// provider; without it vl_md4 throws std::runtime_error.

#include <cstdint>
#include <span>
#include <vector>

std::vector<uint8_t> vl_md2(std::span<const uint8_t> data);
std::vector<uint8_t> vl_md4(std::span<const uint8_t> data);
std::vector<uint8_t> vl_md5(std::span<const uint8_t> data);
std::vector<uint8_t> vl_sha1(std::span<const uint8_t> data);
std::vector<uint8_t> vl_sha224(std::span<const uint8_t> data);
std::vector<uint8_t> vl_sha256(std::span<const uint8_t> data);
std::vector<uint8_t> vl_sha384(std::span<const uint8_t> data);
std::vector<uint8_t> vl_sha512(std::span<const uint8_t> data);
