#pragma once
// The soft shadow behind a window: a click-through RGBA popup, 16 pixels larger
// than its target on every side, that follows the target's moves and shows a
// blurred silhouette of it, offset right and down.
//
// The pixel work (silhouette, blur, premultiplication) is plain code over a
// pixel buffer so it runs without a display; TFormShadow only hooks the target's
// signals and puts the buffer on screen.
#include <gtkmm.h>

#include <optional>

#include <array>
#include <cstdint>
#include <vector>

// A 32-bit image: blue, green, red, alpha bytes per pixel (the byte order of a
// cairo ARGB32 surface on a little-endian machine), rows of `stride` bytes.
struct TShadowPixels {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> bytes;

    void Resize(int newWidth, int newHeight);
    std::uint8_t* Pixel(int x, int y) { return bytes.data() + y * stride + x * 4; }
    const std::uint8_t* Pixel(int x, int y) const { return bytes.data() + y * stride + x * 4; }
};

struct TShadowColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const TShadowColor&) const = default;
};

// How far the image reaches beyond the target on every side.
inline constexpr int kShadowMargin = 16;

// AlphaTable()[c][a] = c * a / 255, rounded down: colour channel c premultiplied
// by alpha a, looked up instead of dividing per pixel.
using TAlphaTable = std::array<std::array<std::uint8_t, 256>, 256>;
const TAlphaTable& AlphaTable();

// One blur step, in place, rows top to bottom and left to right: each pixel's
// blue, green and red become the mean of the four pixels `radius` away
// diagonally (coordinates clamped to the image). Rows above the current one
// already hold their new values when read. Alpha is left alone.
void BlurPass(int radius, TShadowPixels& bitmap);

// Sizes the image to the target plus the margin on every side, fills it black
// and paints the target's silhouette white, `kShadowMargin` pixels in.
void RenderSilhouette(TShadowPixels& bitmap, int targetWidth, int targetHeight);

// Colours the image with `color`, premultiplied by each pixel's alpha. With
// copyAlpha the alpha is first taken from the blue byte (the blurred
// silhouette's brightness); without it the pixel's alpha is kept, so the colour
// can change after the image was built.
void PremultiplyShadow(TShadowPixels& bitmap, TShadowColor color, bool copyAlpha);

class TFormShadow : public Gtk::Window {
public:
    TFormShadow();
    ~TFormShadow() override;

    // Binds the shadow to `target`, or unbinds it with nullptr.
    void Attach(Gtk::Window* target);
    void SetActive(bool value);
    void SetShadowColor(TShadowColor value);
    void SetDistance(int value);

    bool Active() const { return FActive; }
    int Distance() const { return FDistance; }
    TShadowColor ShadowColor() const { return FShadowColor; }
    const TShadowPixels& Bitmap() const { return FBitmap; }
    // Whether soft shadows are drawn: only where a compositing manager blends
    // per-pixel alpha (elsewhere they would be opaque black slabs). Tests may
    // decide it; nothing: the screen decides.
    static void OverrideCompositing(std::optional<bool> composited);
    bool CanDraw() const;
    // How often the image has been rebuilt; a plain move of the target only
    // repositions the window.
    int RebuildCount() const { return FRebuildCount; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    // The target's window state is normal: neither minimised, maximised nor
    // full-screen.
    bool TargetStateNormal() const;
    void NudgeTarget();
    void FollowTarget();
    void FollowTarget(int x, int y, int width, int height);
    void HideShadow();
    void Render(int targetWidth, int targetHeight);
    void UpdateLayer(bool copyAlpha);
    void KeepBehindTarget();

    bool TargetConfigured(GdkEventConfigure* event);
    bool TargetStateChanged(GdkEventWindowState* event);

    Gtk::Window* FTarget = nullptr;
    bool FActive = false;
    int FDistance = 4;
    TShadowColor FShadowColor;
    TShadowPixels FBitmap;
    bool FDirty = true;
    GdkWindowState FTargetState = GdkWindowState(0);
    int FRebuildCount = 0;
    std::vector<sigc::connection> FTargetHooks;
};
