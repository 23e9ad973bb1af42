// Build-time tool: turns the start page and icon files into C++ byte arrays.
//
//   zb_embed OUT.hpp OUT.cpp ITEM...
//
// ITEM is KIND:NAME=PATH with KIND one of
//   brotli    the file compressed into one brotli stream (plus NAME_plain_size)
//   bytes     the file as it is
//   ico-rgba  the first image of an icon file (a PNG entry) decoded to RGBA
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "image.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

struct Item {
  std::string kind;
  std::string name;
  std::string path;
  Bytes data;
  std::optional<std::size_t> plain_size;
};

std::optional<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<Bytes> compress(const Bytes& plain) {
  Bytes out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                            plain.data(), &size, out.data()) == BROTLI_FALSE) {
    return std::nullopt;
  }
  out.resize(size);
  // A stream that does not give the input back must never reach the program.
  Bytes check(plain.size());
  std::size_t check_size = check.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &check_size, check.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      check_size != plain.size() || check != plain) {
    return std::nullopt;
  }
  return out;
}

std::uint32_t le(const Bytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) {
    v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  }
  return v;
}

std::variant<Bytes, std::string> first_icon_image(const Bytes& ico) {
  if (ico.size() < 22 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1 || le(ico, 4, 2) == 0) {
    return std::string("not an icon file");
  }
  const std::uint32_t width = ico[6] == 0 ? 256 : ico[6];
  const std::uint32_t height = ico[7] == 0 ? 256 : ico[7];
  const std::size_t size = le(ico, 14, 4);
  const std::size_t offset = le(ico, 18, 4);
  if (offset > ico.size() || size > ico.size() - offset) {
    return std::string("first image lies outside the file");
  }
  const std::span<const unsigned char> png(ico.data() + offset, size);
  auto decoded = image::decode_png(png);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    return "first image: " + *error;
  }
  auto& rgba = std::get<image::Rgba>(decoded);
  if (rgba.width != width || rgba.height != height) {
    return std::string("first image's size differs from its directory entry");
  }
  return std::move(rgba.pixels);
}

std::string array_body(const Bytes& data) {
  std::ostringstream out;
  char hex[8];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(hex, sizeof hex, "0x%02x,", data[i]);
    out << (i % 16 == 0 ? "\n    " : " ") << hex;
  }
  return out.str();
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int fail(const std::string& text) {
  std::fprintf(stderr, "zb_embed: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    return fail("usage: zb_embed OUT.hpp OUT.cpp KIND:NAME=PATH...");
  }
  const std::string hpp_path = argv[1];
  const std::string cpp_path = argv[2];

  std::vector<Item> items;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto colon = arg.find(':');
    const auto equals = arg.find('=', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || equals == std::string::npos || equals == colon + 1) {
      return fail("bad item '" + arg + "'");
    }
    Item item{arg.substr(0, colon), arg.substr(colon + 1, equals - colon - 1), arg.substr(equals + 1), {}, {}};
    const auto input = read_file(item.path);
    if (!input) {
      return fail("cannot read " + item.path);
    }
    if (item.kind == "brotli") {
      auto packed = compress(*input);
      if (!packed) {
        return fail("brotli compression failed for " + item.path);
      }
      item.data = std::move(*packed);
      item.plain_size = input->size();
    } else if (item.kind == "bytes") {
      item.data = *input;
    } else if (item.kind == "ico-rgba") {
      auto pixels = first_icon_image(*input);
      if (auto* error = std::get_if<std::string>(&pixels)) {
        return fail(item.path + ": " + *error);
      }
      item.data = std::move(std::get<Bytes>(pixels));
    } else {
      return fail("unknown kind '" + item.kind + "'");
    }
    items.push_back(std::move(item));
  }

  std::ostringstream hpp;
  hpp << "// Generated by zb_embed at build time; do not edit.\n"
         "#pragma once\n#include <array>\n#include <cstddef>\n\nnamespace assets::generated {\n";
  std::ostringstream cpp;
  cpp << "// Generated by zb_embed at build time; do not edit.\n#include \"" << base_name(hpp_path)
      << "\"\n\nnamespace assets::generated {\n";
  for (const auto& item : items) {
    hpp << "\n// " << item.kind << ": " << item.path << "\n"
        << "extern const std::array<unsigned char, " << item.data.size() << "> " << item.name << ";\n";
    if (item.plain_size) {
      hpp << "inline constexpr std::size_t " << item.name << "_plain_size = " << *item.plain_size << ";\n";
    }
    cpp << "\nconst std::array<unsigned char, " << item.data.size() << "> " << item.name << " = {"
        << array_body(item.data) << "\n};\n";
  }
  hpp << "\n}  // namespace assets::generated\n";
  cpp << "\n}  // namespace assets::generated\n";

  if (!write_file(hpp_path, hpp.str()) || !write_file(cpp_path, cpp.str())) {
    return fail("cannot write the generated files");
  }
  return 0;
}
