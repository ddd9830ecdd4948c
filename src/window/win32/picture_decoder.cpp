/*
 * Decodes a BMP, PNG or JPEG held in memory into a top-down 32-bit DIB section through WIC, scales
 * it to the requested DPI and flattens its transparency onto a solid colour. DecodePicture first
 * lets ReadPictureHeader turn away any other format. It then chains a stream, a decoder, the first
 * frame, a converter to premultiplied BGRA and, off 96 DPI, a scaler. It refuses sizes over
 * kMaxPixels before and after scaling, copies the pixels into the DIB and blends them with
 * LayOver. Any failing step returns the empty DecodedPicture.
 */
#include "window/win32/picture_decoder.h"

#include <wincodec.h>

#include <algorithm>
#include <cstdint>

#include "host/win32/com_ptr.h"
#include "window/image_headers.h"
#include "window/win32/dpi.h"

namespace setup::win32 {
namespace {

// A cover is a few hundred pixels; anything near this is a damaged or hostile header.
constexpr uint64_t kMaxPixels = 16u * 1024 * 1024;

// Premultiplied colour over an opaque background.
void LayOver(uint8_t* pixels, uint64_t count, COLORREF background) {
    // DIB pixels are stored blue, green, red, alpha, so the background's channels are put in that
    // order.
    const uint8_t back[3] = {GetBValue(background), GetGValue(background), GetRValue(background)};
    for (uint64_t i = 0; i < count; ++i, pixels += 4) {
        // With premultiplied colour the result is colour + background * (1 - alpha), and + 127
        // rounds the division by 255. Over a background of 240, alpha 0 gives 240, and alpha 128
        // with colour 0 gives (240 * 127 + 127) / 255 = 120.
        unsigned uncovered = 255u - pixels[3];
        for (int c = 0; c < 3; ++c) {
            pixels[c] = static_cast<uint8_t>(pixels[c] + (back[c] * uncovered + 127) / 255);
        }
        // Once the background is mixed in, every pixel is fully opaque.
        pixels[3] = 255;
    }
}

}  // namespace

DecodedPicture DecodePicture(const ByteBlock& pictureFile, COLORREF background, int dpi) {
    DecodedPicture result;
    // The header check keeps WIC from being given any format but BMP, PNG and JPEG.
    if (ReadPictureHeader(pictureFile.span()).format == PictureFormat::Unknown) return result;

    // ComScope is declared before the ComPtrs, so they are destroyed first, in reverse order of
    // declaration, while COM is still in scope.
    ComScope com;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICFormatConverter> converter;
    ComPtr<IWICBitmapScaler> scaler;
    // The || chain stops at the first failure, so no step runs on a null object. Only frame 0 is
    // taken, so a file with several frames shows its first one.
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.outVoid())) ||
        FAILED(factory->CreateStream(stream.out())) ||
        // The stream only reads; the call's signature is not const-correct.
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(pictureFile.data()),
                                            static_cast<DWORD>(pictureFile.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.out())) ||
        FAILED(decoder->GetFrame(0, frame.out())) ||
        FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return result;
    }
    UINT width = 0;
    UINT height = 0;
    // The product is taken in 64 bits, so a damaged 65536 x 65536 header cannot wrap past the
    // limit.
    if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 ||
        static_cast<uint64_t>(width) * height > kMaxPixels) {
        return result;
    }
    // Scaled after the conversion: premultiplied colours resample without dark fringes.
    IWICBitmapSource* source = converter.get();
    // At 96 DPI the converter is read directly with no scaler.
    if (dpi != kLayoutDpi) {
        // ScaleToDpi rounds, and max keeps at least 1 pixel: width 1 at 40 DPI would round to 0
        // and becomes 1.
        const auto scaledWidth =
            static_cast<UINT>(std::max(ScaleToDpi(static_cast<int>(width), dpi), 1));
        const auto scaledHeight =
            static_cast<UINT>(std::max(ScaleToDpi(static_cast<int>(height), dpi), 1));
        if (static_cast<uint64_t>(scaledWidth) * scaledHeight > kMaxPixels ||
            FAILED(factory->CreateBitmapScaler(scaler.out())) ||
            FAILED(scaler->Initialize(converter.get(), scaledWidth, scaledHeight,
                                      WICBitmapInterpolationModeFant))) {
            return result;
        }
        source = scaler.get();
        width = scaledWidth;
        height = scaledHeight;
    }

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);  // top-down, as WIC writes rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || bits == nullptr) return result;
    // Rows are width * 4 bytes with no padding, which matches a 32-bit DIB. stride * height stays
    // within 64 MiB thanks to the kMaxPixels check.
    UINT stride = width * 4;
    if (FAILED(source->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits)))) {
        return result;
    }
    // Any GDI work still pending on the section is completed before its memory is written
    // directly.
    GdiFlush();
    LayOver(static_cast<uint8_t*>(bits), static_cast<uint64_t>(width) * height, background);
    // The bitmap leaves the function only on full success; on every earlier return UniqueBitmap
    // frees it.
    result.bitmap = std::move(bitmap);
    result.width = static_cast<int>(width);
    result.height = static_cast<int>(height);
    return result;
}

}  // namespace setup::win32
