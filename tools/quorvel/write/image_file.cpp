#include "tools/quorvel/write/image_file.h"

#include <OpenImageIO/filesystem.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "tools/quorvel/files/output_file.h"
#include "tools/quorvel/oiio/oiio_common.h"

namespace quorvel {

namespace {

// The library writes (and, for some formats, reads back) through this:
// every byte checked, the first failure's reason kept.
class CheckedProxy : public OIIO::Filesystem::IOProxy {
public:
    CheckedProxy(OutputFile* file, const std::string& name) : IOProxy(name, Write), file_(file) {}
    const char* proxytype() const override { return "quorvel"; }
    void close() override {}
    bool seek(int64_t offset) override
    {
        m_pos = offset;
        return true;
    }
    size_t write(const void* data, size_t size) override
    {
        const size_t n = pwrite(data, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pwrite(const void* data, size_t size, int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return file_->WriteAt(data, size, offset) ? size : 0;
    }
    size_t read(void* data, size_t size) override
    {
        const size_t n = pread(data, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pread(void* data, size_t size, int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return file_->ReadAt(data, size, offset);
    }
    size_t size() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<size_t>(file_->Size());
    }

private:
    OutputFile* file_;
    mutable std::mutex mutex_;
};

}  // namespace

bool WriteImageFile(const std::string& final_name, const std::string& temporary,
                    OIIO::ImageSpec spec, OIIO::TypeDesc type, const void* pixels,
                    const std::string& shown, std::string* error)
{
    auto out = OIIO::ImageOutput::create(final_name);
    if (!out) {
        *error = "cannot write " + shown + ": " + OneLine(OIIO::geterror());
        return false;
    }
    // OpenImageIO writes the clock's time as the file's DateTime (TIFF),
    // capDate (OpenEXR) and creation time (DPX) unless told one.
    spec.attribute("DateTime", "");
    // Its TIFF writer fails on an Exif directory it has nothing to put in.
    spec.attribute("tiff:write_exif", 0);
    OutputFile file;
    if (!file.Create(temporary)) {
        *error = "cannot write " + shown + ": " + file.ErrorText();
        return false;
    }
    CheckedProxy proxy(&file, temporary);
    bool ok = out->set_ioproxy(&proxy);
    // Through the proxy the name only names the file (in DPX's header).
    ok = ok && out->open(std::filesystem::u8path(final_name).filename().u8string(), spec);
    ok = ok && out->write_image(type, pixels);
    ok = out->close() && ok;
    const bool library_failed = !ok || out->has_error();
    const std::string library_text = out->geterror();
    const bool file_ok = file.Close();
    if (library_failed || !file_ok) {
        *error =
            "cannot write " + shown + ": " + (!file_ok ? file.ErrorText() : OneLine(library_text));
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace quorvel
