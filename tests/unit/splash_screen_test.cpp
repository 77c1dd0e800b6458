// The splash on the double: its rule of when it shows and closes, driven
// step by step on the double's clock, the window it makes (layered, no
// frame, no taskbar button, never activated), its progress bar, the event
// that hides it, and a whole run with one.
#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "launcher/splash_screen.h"
#include "payload/payload_testing.h"
#include "payload/payload_unpacking.h"
#include "payload/payload_reader.h"
#include "settings/splash_resource.h"

#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

#include <cstring>

namespace {

constexpr std::uint32_t image_width = 8;
constexpr std::uint32_t image_height = 6;
// Every pixel of the test image: opaque grey, premultiplied as it is.
constexpr std::uint32_t image_pixel = 0xFF808080u;
constexpr std::uint32_t bar_done = 0xFF2F80EDu;
constexpr std::uint32_t bar_track = 0x80101010u;
constexpr platform::DWORD child_id = 5000;

void append_le(std::string& out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// A 32-bit BMP of width x height pixels, each pixel.
std::string bmp_image(std::uint32_t width, std::uint32_t height, std::uint32_t pixel = image_pixel) {
    std::string bmp = "BM";
    append_le(bmp, 54 + width * height * 4, 4);
    append_le(bmp, 0, 4);
    append_le(bmp, 54, 4);
    append_le(bmp, 40, 4);
    append_le(bmp, width, 4);
    append_le(bmp, height, 4);
    append_le(bmp, 1, 2);
    append_le(bmp, 32, 2);
    for (int i = 0; i < 6; ++i) append_le(bmp, 0, 4);
    for (std::uint32_t i = 0; i < width * height; ++i) append_le(bmp, pixel, 4);
    return bmp;
}

std::string splash_resource(const std::string& image, std::uint32_t timeout_milliseconds) {
    std::string resource(splash_resource_marker, sizeof splash_resource_marker);
    append_le(resource, timeout_milliseconds, 4);
    return resource + image;
}

std::string four_entries() {
    return encode_payload({{u"app.dll", "MZ application"}, {u"a.txt", "a"}, {u"b.txt", "b"}, {u"c.txt", "c"}});
}

const fake::WindowRecord* splash_window() {
    static std::vector<fake::WindowRecord> seen;
    seen = fake::windows();
    for (const auto& w : seen)
        if (w.class_name == L"ZabrikOnefileSplash") return &w;
    return nullptr;
}

// The colours of the image's last row as the window last got them.
std::vector<std::uint32_t> bottom_row() {
    const fake::WindowRecord* w = splash_window();
    if (w == nullptr || w->layered_pixels.size() < image_width) return {};
    return {w->layered_pixels.end() - image_width, w->layered_pixels.end()};
}

class SplashTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        fake::set_payload(four_entries());
    }
    // The parent's start up to the splash, with the given resource (none when empty).
    bool prepare(const std::string& resource) {
        if (!resource.empty()) fake::set_splash_resource(resource);
        payload_reader reader{};
        EXPECT_NE(find_payload(reader), 0u);
        EXPECT_TRUE(accept_payload_header(reader));
        return prepare_splash(reader.payload_cursor);
    }
    // Moves the clock to at_ms since the start and takes one look.
    bool step_at(std::uint64_t at_ms) {
        if (at_ms > fake::clock_ms()) platform::Sleep(static_cast<platform::DWORD>(at_ms - fake::clock_ms()));
        return step_splash_for_testing();
    }
};

struct rule_case {
    const char* name;
    splash_observation seen;
    bool shown;
    splash_step expected;
};

TEST(SplashRule, ShowsAfterTheDelayAndClosesOnTheFirstOfItsEnds) {
    const std::uint32_t timeout = 30000;
    const rule_case cases[] = {
        {"at the start", {0, false, false, false}, false, splash_step::keep_waiting},
        {"just before the delay", {299, false, false, false}, false, splash_step::keep_waiting},
        {"at the delay", {300, false, false, false}, false, splash_step::show},
        {"shown, later", {5000, false, false, false}, true, splash_step::keep_waiting},
        {"window before the delay (a warm start)", {120, true, false, false}, false, splash_step::close},
        {"window while shown", {900, true, false, false}, true, splash_step::close},
        {"run over before the delay", {50, false, true, false}, false, splash_step::close},
        {"run over while shown", {900, false, true, false}, true, splash_step::close},
        {"the application asks", {900, false, false, true}, true, splash_step::close},
        {"just before the timeout", {29999, false, false, false}, true, splash_step::keep_waiting},
        {"at the timeout", {30000, false, false, false}, true, splash_step::close},
        {"a timeout shorter than the delay", {30000, false, false, false}, false, splash_step::close},
    };
    for (const rule_case& c : cases)
        EXPECT_EQ(decide_splash_step(c.seen, c.shown, timeout), c.expected) << c.name;
}

TEST_F(SplashTest, ShowsAtThreeHundredMillisecondsCentredFramelessAndWithoutActivation) {
    ASSERT_TRUE(prepare(splash_resource(bmp_image(image_width, image_height), 30000)));
    EXPECT_TRUE(step_at(0));
    EXPECT_TRUE(step_at(299));
    EXPECT_EQ(splash_window(), nullptr) << "no window before 300 ms";
    EXPECT_EQ(fake::count_calls("decode_image"), 0u) << "a start that ends before the delay never decodes";
    EXPECT_TRUE(step_at(300));
    EXPECT_EQ(fake::count_calls("decode_image"), 1u);
    const fake::WindowRecord* w = splash_window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(w->shown_with, static_cast<platform::DWORD>(platform::SW_SHOWNOACTIVATE));
    EXPECT_EQ(w->style, platform::WS_POPUP) << "no frame, no caption";
    const platform::DWORD wanted_ex = platform::WS_EX_LAYERED | platform::WS_EX_TOOLWINDOW | platform::WS_EX_NOACTIVATE;
    EXPECT_EQ(w->ex_style & wanted_ex, wanted_ex) << "alpha, no taskbar button, never the focus";
    EXPECT_EQ(w->layered_width, image_width);
    EXPECT_EQ(w->layered_height, image_height);
    EXPECT_EQ(w->x, (1920 - 8) / 2);
    EXPECT_EQ(w->y, (1080 - 6) / 2);
    EXPECT_EQ(w->layered_pixels.front(), image_pixel) << "the image above its bar as decoded";
}

TEST_F(SplashTest, ItsBarFollowsTheUnpackingAndGoesWhenTheApplicationStarts) {
    ASSERT_TRUE(prepare(splash_resource(bmp_image(image_width, image_height), 30000)));
    EXPECT_TRUE(step_at(300));
    EXPECT_EQ(bottom_row(), std::vector<std::uint32_t>(image_width, bar_track)) << "nothing written yet";
    set_written_entry_count_for_testing(2);  // of four
    EXPECT_TRUE(step_at(330));
    std::vector<std::uint32_t> half(image_width, bar_track);
    std::fill(half.begin(), half.begin() + image_width / 2, bar_done);
    EXPECT_EQ(bottom_row(), half);
    int updates = splash_window()->layered_updates;
    EXPECT_TRUE(step_at(360));
    EXPECT_EQ(splash_window()->layered_updates, updates) << "an unchanged bar is not drawn again";
    set_written_entry_count_for_testing(4);
    splash_application_started(child_id);
    EXPECT_TRUE(step_at(390));
    EXPECT_EQ(bottom_row(), std::vector<std::uint32_t>(image_width, image_pixel)) << "the bar is gone";
    EXPECT_TRUE(splash_window()->visible) << "shown until the application's window";
}

TEST_F(SplashTest, ClosesAtTheApplicationsFirstVisibleTopLevelWindowOnly) {
    ASSERT_TRUE(prepare(splash_resource(bmp_image(image_width, image_height), 30000)));
    EXPECT_TRUE(step_at(300));
    splash_application_started(child_id);
    fake::add_window(child_id, false);              // made, not shown yet
    fake::add_window(child_id, true, true);          // an owned window (a tool palette)
    fake::add_window(child_id + 1, true);            // another program's
    EXPECT_TRUE(step_at(2000));
    EXPECT_TRUE(splash_window()->visible);
    platform::HWND main_window = fake::add_window(child_id, false);
    fake::set_window_visible(main_window, true);
    EXPECT_FALSE(step_at(2030)) << "closed at the first look after the window";
    EXPECT_TRUE(splash_window()->destroyed);
    EXPECT_FALSE(step_splash_for_testing()) << "and stays closed";
    EXPECT_EQ(fake::count_calls("CreateWindowExW"), 1u);
}

TEST_F(SplashTest, AStartWhoseWindowComesWithinTheDelayShowsNothing) {
    ASSERT_TRUE(prepare(splash_resource(bmp_image(image_width, image_height), 30000)));
    EXPECT_TRUE(step_at(0));
    splash_application_started(fake::settings().own_process_id);  // a cached start, in process
    EXPECT_TRUE(step_at(150));
    fake::add_window(fake::settings().own_process_id, true);
    EXPECT_FALSE(step_at(180));
    EXPECT_EQ(fake::count_calls("CreateWindowExW"), 0u);
}

TEST_F(SplashTest, ClosesAtItsTimeoutOrTheRunsEnd) {
    ASSERT_TRUE(prepare(splash_resource(bmp_image(image_width, image_height), 2000)));
    EXPECT_TRUE(step_at(300));
    EXPECT_TRUE(step_at(1999));
    EXPECT_FALSE(step_at(2000)) << "the timeout counts from the start";
    EXPECT_TRUE(splash_window()->destroyed);

    SetUp();
    fake::set_payload(four_entries());
    ASSERT_TRUE(prepare(splash_resource(bmp_image(image_width, image_height), 30000)));
    EXPECT_TRUE(step_at(300));
    end_splash();  // no thread here: it only marks the run over
    EXPECT_FALSE(step_at(310));
    EXPECT_TRUE(splash_window()->destroyed);
}

TEST_F(SplashTest, TheApplicationHidesItThroughTheEventTheEnvironmentNames) {
    fake::set_variable(L"ZABRIK_SPLASH_EVENT", L"Local\\left-by-another-run");
    ASSERT_TRUE(prepare(splash_resource(bmp_image(image_width, image_height), 30000)));
    const std::wstring name = L"Local\\zabrik-onefile-splash-4242";
    EXPECT_EQ(fake::variable(L"ZABRIK_SPLASH_EVENT"), name);
    EXPECT_TRUE(step_at(300));
    EXPECT_TRUE(step_at(500));
    ASSERT_TRUE(fake::set_named_event(name));
    EXPECT_FALSE(step_at(530));
    EXPECT_TRUE(splash_window()->destroyed);
}

TEST_F(SplashTest, WhatCannotBeShownIsNotShown) {
    struct shown_case {
        const char* name;
        std::string resource;
    } cases[] = {
        {"an image WIC cannot read", splash_resource("BM not really", 30000)},
        {"an image larger than the screen", splash_resource(bmp_image(2000, 4), 30000)},
    };
    for (const shown_case& c : cases) {
        SetUp();
        fake::set_payload(four_entries());
        ASSERT_TRUE(prepare(c.resource)) << c.name;
        EXPECT_TRUE(step_at(0)) << c.name;
        EXPECT_FALSE(step_at(300)) << c.name;
        EXPECT_EQ(fake::count_calls("CreateWindowExW"), 0u) << c.name;
    }
}

TEST_F(SplashTest, ABuildWithoutASplashHasNoEventAndDropsAnInheritedOne) {
    fake::set_variable(L"ZABRIK_SPLASH_EVENT", L"Local\\zabrik-onefile-splash-17");
    EXPECT_FALSE(prepare(""));
    EXPECT_FALSE(fake::has_variable(L"ZABRIK_SPLASH_EVENT"));
    EXPECT_EQ(fake::count_calls("CreateEventW"), 0u);
    EXPECT_EQ(fake::count_calls("CreateThread"), 0u);
    // A resource 28 that is not the splash's (no marker) counts as none.
    SetUp();
    fake::set_payload(four_entries());
    EXPECT_FALSE(prepare("ZSPX" + std::string(4, '\0') + bmp_image(2, 2)));
}

TEST_F(SplashTest, AWholeRunWithASplashEndsItsThreadAndLeavesNoWindow) {
    fake::add_file(L"C:\\Apps\\tool.exe", "MZ launcher");
    fake::set_splash_resource(splash_resource(bmp_image(image_width, image_height), 30000));
    std::wstring seen_by_child;
    fake::settings().on_create_process = [&](fake::Process& child) {
        seen_by_child = fake::variable(L"ZABRIK_SPLASH_EVENT");
        child.running = false;
        child.exit_code = 7;
    };
    std::vector<std::wstring> arguments = {L"tool"};
    std::vector<wchar_t*> pointers = {arguments[0].data(), nullptr};
    fake::settings().arguments = arguments;
    int returned = 0;
    fake::ProcessEnded ended = fake::run_to_end([&] { returned = launcher_main(1, pointers.data()); });
    EXPECT_EQ(ended.status, -1);
    EXPECT_EQ(returned, 7);
    EXPECT_EQ(seen_by_child, L"Local\\zabrik-onefile-splash-4242");
    EXPECT_EQ(fake::count_calls("CreateThread"), 1u);
    for (const auto& w : fake::windows()) EXPECT_FALSE(w.visible) << "a window left shown";
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");
}

}  // namespace
