// One image file written through OpenImageIO with nothing left unchecked.
//
// OpenImageIO's PNG writer reports a failed write only in its error text,
// never in what its calls return, so on a full disk it "succeeds" with
// files cut short or empty. Here the library writes through a file of ours
// (an I/O proxy) that checks every write and keeps the system's reason,
// and the file is flushed to the disk before it counts as written. The
// same render gives the same bytes every time: no clock time goes into the
// file, and a format that stores the file's name (DPX) stores the name it
// will have, not the hidden one it is written under.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>

namespace quorvel {

// Writes `pixels` (samples of `type`, laid out as `spec` says) as the file
// `final_name` (whose extension picks the format) into the new file
// `temporary`. False, with "cannot write SHOWN: the reason" and nothing
// left at `temporary`, on any failure; `shown` names the file for the user
// (ShownName(final_name), or "the contact sheet out.png").
bool WriteImageFile(const std::string& final_name, const std::string& temporary,
                    OIIO::ImageSpec spec, OIIO::TypeDesc type, const void* pixels,
                    const std::string& shown, std::string* error);

}  // namespace quorvel
