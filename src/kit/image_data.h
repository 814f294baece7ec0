#pragma once
// The generated image data (image_data.cpp, made by gen_images at build time): PNG files as
// Base64 text with their pixel sizes.

#include <vector>

namespace harbix::kit::image_data {

struct Entry {
  const char* key;
  int width;
  int height;
  const char* png_base64;
};

// The catalogue keys of Images.
const std::vector<Entry>& catalogue();
// Icons the kit draws itself (the fold panel's captions).
const std::vector<Entry>& kit_icons();

}  // namespace harbix::kit::image_data
