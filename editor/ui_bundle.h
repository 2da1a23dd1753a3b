#pragma once
// Where the editor's files live in the bundle, and the build facts of its
// optional manifest. The plug-in image lies in Product.vst3/Contents/x86_64-linux;
// dropping the file name and that folder, then appending Resources/ui, gives
// the page's folder (the UI root); the manifest is manifest.json in it, and
// the editor helper program lies beside the image.
//
// Any thread: nothing here keeps state, except the facts read once per process.

#include "diagnostics/ui_bundle_facts.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::editor {

// The largest manifest read; a bigger one counts as none.
inline constexpr std::size_t kMaxManifestBytes = 1048576;

// The standardized UI root for an image at `imagePath`, when that folder
// exists and is a directory; otherwise empty.
std::string uiRootForImagePath(std::string_view imagePath);
// <image folder's parent>/Resources/ui/manifest.json, cut as text (the folders
// need not exist); empty for a path without two separators.
std::string manifestPathForImagePath(std::string_view imagePath);
// The helper program beside the image; empty for a path without a separator.
std::string helperPathForImagePath(std::string_view imagePath);

// The path of the image holding this code (the bundle's Product.so once it is
// linked there), or empty.
std::string pluginImagePath();
// uiRootForImagePath of this image.
std::string pluginUiRoot();

// Copies the string value of the member `name` of the top-level object of
// `text` into `out` (`size` bytes, NUL-terminated), or leaves it empty. A
// small scanner, not a JSON reader: members nested deeper are passed over,
// a backslash in the value ends the copy (keeping what came before it), a
// value of more than size - 2 characters or one the text cuts off gives
// nothing, and a member of that name whose value is not a string ends the
// scan with nothing. A null `out` is left alone.
void uiManifestString(const std::string& text, const char* name, char* out, std::size_t size);

// The facts of the manifest at `path`: empty when it is missing, unreadable,
// empty or larger than kMaxManifestBytes.
UiBundleFacts readUiBundleFactsFile(const std::string& path);
// The facts of this image's manifest.
UiBundleFacts readUiBundleFacts();
// readUiBundleFacts, read on the first call and kept for the life of the
// process (thread-safe).
const UiBundleFacts* processUiBundleFacts();

} // namespace velto::editor
