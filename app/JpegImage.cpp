#include "app/JpegImage.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace flash {

namespace {

// The largest picture the decoder accepts (in pixels), so that a damaged header cannot ask for
// gigabytes.
constexpr qint64 kMaxPixels = qint64(64) * 1024 * 1024;

// libjpeg reports an error by calling error_exit, which must not return: ours jumps back to the
// decoding step that was running. Warnings about corrupt data jump back as well, so a damaged
// picture is refused instead of being shown half grey.
struct JumpingErrors {
    jpeg_error_mgr pub;
    std::jmp_buf resume;
};

[[noreturn]] void jumpBack(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JumpingErrors*>(cinfo->err);
    std::longjmp(errors->resume, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level < 0)
        jumpBack(cinfo);
    // Trace messages are of no interest here.
}

void silent(j_common_ptr) {}

// Everything libjpeg touches lives in this plain record, owned by decodeJpeg's frame; the two
// steps below that may be jumped back into hold no C++ objects of their own.
struct Decoding {
    jpeg_decompress_struct cinfo;
    JumpingErrors errors;
};

// Reads the header and starts decompression into RGB.
bool startDecoding(Decoding* d, const unsigned char* data, unsigned long size) {
    if (setjmp(d->errors.resume))
        return false;
    jpeg_create_decompress(&d->cinfo);
    jpeg_mem_src(&d->cinfo, data, size);
    jpeg_read_header(&d->cinfo, TRUE);
    d->cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d->cinfo);
    return d->cinfo.output_components == 3;
}

// Decodes every row into the picture's memory and finishes the stream.
bool readRows(Decoding* d, unsigned char* bits, qsizetype bytesPerLine) {
    if (setjmp(d->errors.resume))
        return false;
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        JSAMPROW row = bits + qsizetype(d->cinfo.output_scanline) * bytesPerLine;
        if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress(&d->cinfo);
    return true;
}

} // namespace

QImage decodeJpeg(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return {};
    Decoding d{};
    d.cinfo.err = jpeg_std_error(&d.errors.pub);
    d.errors.pub.error_exit = jumpBack;
    d.errors.pub.emit_message = onMessage;
    d.errors.pub.output_message = silent;

    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto size = static_cast<unsigned long>(bytes.size());

    QImage picture;
    if (startDecoding(&d, data, size)) {
        const qint64 width = d.cinfo.output_width;
        const qint64 height = d.cinfo.output_height;
        if (width > 0 && height > 0 && width * height <= kMaxPixels) {
            picture = QImage(int(width), int(height), QImage::Format_RGB888);
            if (!picture.isNull() && !readRows(&d, picture.bits(), picture.bytesPerLine()))
                picture = QImage();
        }
    }
    // Safe in every state: after a failed creation the object holds no memory to free.
    jpeg_destroy_decompress(&d.cinfo);
    return picture;
}

} // namespace flash
