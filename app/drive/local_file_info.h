#pragma once
// What the drive (and the attachment flow) says of a local file the user
// named: its name, extension and content type, and DriveLocalFileInfo.
//
// The name is the path's last "/"-separated element; a backslash is an
// ordinary character of a Linux file name.
#include <string>
#include <string_view>

#include "controllers/rows/service.h"

namespace tv::app {

// The upload name of `path`: its last element, trailing "/" removed; empty
// when that is no file name at all ("", ".", "/" or a single backslash).
std::string driveUploadFileName(std::string_view path);

// The name's part from its last "." (the dot included), lower-cased; "" for
// a name without a dot.
std::string driveFileExtension(std::string_view name);

// The content type the extension table gives for the name ("" for none); a
// text type carries its charset.
std::string driveContentTypeByName(std::string_view name);

// Status 200 with {path, name, size, content_type} (the content type from the
// extension table alone, "application/octet-stream" without a row), or a 400
// with {} and "file path is required", the status error's text or "selected
// path is a directory". Reads nothing of the file.
rows::Outcome driveLocalFileInfo(std::string_view path);

// A local refusal of the drive operations: 400, the message, {}.
rows::Outcome driveRefusal(std::string message);

}  // namespace tv::app
