#include "updater/ufrmShadowFrame.h"

#include <algorithm>
#include <bit>

#include "platform/WindowStacking.h"

// ---------------------------------------------------------------------------
// Pixel work

void TShadowPixels::Resize(int newWidth, int newHeight) {
    width = std::max(0, newWidth);
    height = std::max(0, newHeight);
    // Four bytes a pixel need no padding: this is also the row length cairo
    // expects of an ARGB32 surface.
    stride = width * 4;
    bytes.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
}

const TAlphaTable& AlphaTable() {
    static const TAlphaTable table = [] {
        TAlphaTable t{};
        for (int i = 0; i < 256; ++i)
            for (int j = 0; j < 256; ++j) t[i][j] = static_cast<std::uint8_t>(i * j / 255);
        return t;
    }();
    return table;
}

void BlurPass(int radius, TShadowPixels& bitmap) {
    const int lastX = bitmap.width - 1;
    const int lastY = bitmap.height - 1;
    for (int y = 0; y <= lastY; ++y) {
        const int above = std::clamp(y - radius, 0, lastY);
        const int below = std::clamp(y + radius, 0, lastY);
        for (int x = 0; x <= lastX; ++x) {
            const int left = std::clamp(x - radius, 0, lastX);
            const int right = std::clamp(x + radius, 0, lastX);
            const std::uint8_t* corners[4] = {bitmap.Pixel(left, above), bitmap.Pixel(right, above),
                                              bitmap.Pixel(left, below), bitmap.Pixel(right, below)};
            std::uint8_t* pixel = bitmap.Pixel(x, y);
            // Blue, green and red; the sum of one channel is read in full before
            // it is written, since a clamped corner may be this very pixel.
            for (int channel = 0; channel < 3; ++channel) {
                const int sum = corners[0][channel] + corners[1][channel] + corners[2][channel] +
                                corners[3][channel];
                pixel[channel] = static_cast<std::uint8_t>(sum >> 2);
            }
        }
    }
}

void RenderSilhouette(TShadowPixels& bitmap, int targetWidth, int targetHeight) {
    bitmap.Resize(targetWidth + 2 * kShadowMargin, targetHeight + 2 * kShadowMargin);
    // Black with alpha 0 everywhere; the silhouette white, alpha still 0: the
    // alpha comes from the blurred brightness afterwards.
    std::fill(bitmap.bytes.begin(), bitmap.bytes.end(), std::uint8_t{0});
    const int right = std::min(kShadowMargin + targetWidth, bitmap.width);
    const int bottom = std::min(kShadowMargin + targetHeight, bitmap.height);
    for (int y = kShadowMargin; y < bottom; ++y)
        for (int x = kShadowMargin; x < right; ++x) std::fill_n(bitmap.Pixel(x, y), 3, std::uint8_t{255});
}

void PremultiplyShadow(TShadowPixels& bitmap, TShadowColor color, bool copyAlpha) {
    const TAlphaTable& table = AlphaTable();
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            std::uint8_t* pixel = bitmap.Pixel(x, y);
            if (copyAlpha) pixel[3] = pixel[0];
            const std::uint8_t alpha = pixel[3];
            pixel[0] = table[color.blue][alpha];
            pixel[1] = table[color.green][alpha];
            pixel[2] = table[color.red][alpha];
        }
    }
}

// ---------------------------------------------------------------------------
// The shadow window

namespace {
std::optional<bool>& CompositingOverride() {
    static std::optional<bool> value;
    return value;
}
}  // namespace

void TFormShadow::OverrideCompositing(std::optional<bool> composited) { CompositingOverride() = composited; }

bool TFormShadow::CanDraw() const {
    if (CompositingOverride()) return *CompositingOverride();
    return get_screen()->is_composited();
}

TFormShadow::TFormShadow() : Gtk::Window(Gtk::WINDOW_POPUP) {
    set_type_hint(Gdk::WINDOW_TYPE_HINT_UTILITY);
    set_accept_focus(false);
    set_focus_on_map(false);
    set_app_paintable(true);
    // Per-pixel alpha needs an RGBA visual; without one the shadow still draws,
    // only without soft edges.
    if (auto visual = get_screen()->get_rgba_visual())
        gtk_widget_set_visual(GTK_WIDGET(gobj()), visual->gobj());
    // An empty input shape lets every click pass to the windows below.
    input_shape_combine_region(Cairo::Region::create());
    // A compositing manager that comes or goes shows or hides the shadow.
    get_screen()->signal_composited_changed().connect(sigc::mem_fun(*this, &TFormShadow::NudgeTarget));
}

TFormShadow::~TFormShadow() { Attach(nullptr); }

void TFormShadow::Attach(Gtk::Window* target) {
    if (target == FTarget) return;
    for (auto& hook : FTargetHooks) hook.disconnect();
    FTargetHooks.clear();
    FTarget = target;
    if (FTarget) {
        // Before the target's own handlers, which stop the configure event.
        FTargetHooks.push_back(FTarget->signal_configure_event().connect(
            sigc::mem_fun(*this, &TFormShadow::TargetConfigured), false));
        FTargetHooks.push_back(FTarget->signal_window_state_event().connect(
            sigc::mem_fun(*this, &TFormShadow::TargetStateChanged), false));
        FTargetHooks.push_back(
            FTarget->signal_map().connect(sigc::mem_fun(*this, &TFormShadow::NudgeTarget)));
        FTargetHooks.push_back(
            FTarget->signal_unmap().connect(sigc::mem_fun(*this, &TFormShadow::HideShadow)));
        const auto window = FTarget->get_window();
        FTargetState = window ? static_cast<GdkWindowState>(window->get_state()) : GdkWindowState(0);
    } else {
        // A shadow of nothing has no place on the screen.
        HideShadow();
    }
    FDirty = true;
    NudgeTarget();
}

void TFormShadow::SetActive(bool value) {
    if (value == FActive) return;
    FActive = value;
    NudgeTarget();
}

void TFormShadow::SetDistance(int value) {
    if (value == FDistance) return;
    FDistance = value;
    NudgeTarget();
}

void TFormShadow::SetShadowColor(TShadowColor value) {
    if (value == FShadowColor) return;
    FShadowColor = value;
    UpdateLayer(false);
}

bool TFormShadow::TargetStateNormal() const {
    constexpr int notNormal =
        GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
    return (FTargetState & notNormal) == 0;
}

// The target's current place and size drive the shadow, as its own moves do.
void TFormShadow::NudgeTarget() {
    if (FTarget && FTarget->get_realized()) FollowTarget();
}

void TFormShadow::FollowTarget() {
    const auto window = FTarget->get_window();
    int x = 0;
    int y = 0;
    window->get_origin(x, y);
    FollowTarget(x, y, window->get_width(), window->get_height());
}

void TFormShadow::FollowTarget(int x, int y, int width, int height) {
    if (!(FTargetState & GDK_WINDOW_STATE_MAXIMIZED)) Render(width, height);
    if (FBitmap.width > 0) {
        const int left = x + FDistance - kShadowMargin;
        const int top = y + FDistance - kShadowMargin;
        move(left, top);
        resize(FBitmap.width, FBitmap.height);
        // GTK shows a window that was hidden again at its old place, whatever
        // move() said meanwhile; the window itself takes the place at once.
        if (auto own = get_window()) own->move_resize(left, top, FBitmap.width, FBitmap.height);
    }
    if (FActive && CanDraw() && TargetStateNormal() && FTarget->get_mapped() && FBitmap.width > 0) {
        show();
        KeepBehindTarget();
    } else {
        HideShadow();
    }
}

void TFormShadow::HideShadow() { hide(); }

// Mapping puts a window on top; the shadow belongs below its target, and
// below the window its target belongs to, over whose edge it reaches.
void TFormShadow::KeepBehindTarget() {
    const auto own = get_window();
    const auto target = FTarget->get_window();
    Gtk::Window* owner = FTarget->get_transient_for();
    const auto ownerWindow = owner ? owner->get_window() : Glib::RefPtr<Gdk::Window>();
    if (own && target) platform::PlaceBelow(own->gobj(), {target->gobj(), ownerWindow ? ownerWindow->gobj() : nullptr});
}

void TFormShadow::Render(int targetWidth, int targetHeight) {
    if (!FActive || !FTarget || !FTarget->get_realized()) return;
    if (FBitmap.width != targetWidth + 2 * kShadowMargin ||
        FBitmap.height != targetHeight + 2 * kShadowMargin)
        FDirty = true;
    if (!FDirty) return;
    FDirty = false;
    // The silhouette is the target's rectangle. GTK cannot read a window's
    // shape back, and a rectangular shape casts the same shadow as none.
    // GTK has no see-through colour key for windows (only per-pixel alpha),
    // so there is no colour to cut out of the silhouette.
    RenderSilhouette(FBitmap, targetWidth, targetHeight);
    BlurPass(1, FBitmap);
    BlurPass(2, FBitmap);
    BlurPass(3, FBitmap);
    ++FRebuildCount;
    UpdateLayer(true);
}

// The shadow's own opacity stays full: the image's alpha alone shapes it.
void TFormShadow::UpdateLayer(bool copyAlpha) {
    PremultiplyShadow(FBitmap, FShadowColor, copyAlpha);
    queue_draw();
}

bool TFormShadow::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    // The buffer's B,G,R,A bytes are a cairo ARGB32 pixel only on a
    // little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    cr->set_operator(Cairo::OPERATOR_SOURCE);
    if (FBitmap.width == 0 || FBitmap.height == 0) {
        cr->set_source_rgba(0, 0, 0, 0);
        cr->paint();
        return true;
    }
    const auto surface = Cairo::ImageSurface::create(FBitmap.bytes.data(), Cairo::FORMAT_ARGB32,
                                                     FBitmap.width, FBitmap.height, FBitmap.stride);
    cr->set_source(surface, 0, 0);
    cr->paint();
    // The surface borrows the buffer; let go of it before the buffer can change.
    cr->set_source_rgba(0, 0, 0, 0);
    return true;
}

bool TFormShadow::TargetConfigured(GdkEventConfigure* event) {
    FollowTarget(event->x, event->y, event->width, event->height);
    return false;
}

bool TFormShadow::TargetStateChanged(GdkEventWindowState* event) {
    FTargetState = event->new_window_state;
    if (TargetStateNormal())
        NudgeTarget();
    else
        HideShadow();
    return false;
}
