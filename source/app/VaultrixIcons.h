#pragma once
// The eleven pictures of the package browser's trees, in image-index order, as hexadecimal text.
#include <array>
#include <string>
#include <string_view>

struct TVaultrixIcon {
  std::string_view Name;
  std::string Hex;
};

// Image indices of the trees' items.
enum TVaultrixIconIndex : int {
  iiArchive, iiFolder, iiTexture, iiModel, iiAudio, iiVideo, iiMisc, iiDialogue, iiInventory, iiScript, iiPrefab,
  VaultrixIconCount
};

const std::array<TVaultrixIcon, VaultrixIconCount>& VaultrixIcons();
