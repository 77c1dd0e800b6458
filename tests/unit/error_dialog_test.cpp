// The failure dialog: when a line reaches nobody and a person can see the
// desktop, it is shown in a message box too; and the note of the DLLs that a
// module needs and its folder does not hold, read from import tables.
#include "diagnostics/diagnostics.h"
#include "diagnostics/error_dialog.h"
#include "launcher/launcher_main.h"
#include "payload/application_module.h"
#include "payload/module_imports.h"
#include "settings/build_settings.h"
#include "settings/settings_testing.h"
#include "tests/support/launcher_fixture.h"
#include "tests/support/pe_fixture.h"

#include <memory>

namespace {

class ErrorDialogTest : public LauncherTest {
protected:
    void TearDown() override {
        reset_build_settings();
        LauncherTest::TearDown();
    }
};

using fake::StandardHandle;

const wchar_t* const module_folder = L"C:\\Temp\\onefile_1_2";
const wchar_t* const module_path = L"C:\\Temp\\onefile_1_2\\app.dll";

TEST_F(ErrorDialogTest, OnlyALineThatReachesNobodyOnAnInteractiveDesktopIsShown) {
    struct Row {
        StandardHandle error;
        bool interactive;
        bool shown;
    };
    const Row rows[] = {
        {StandardHandle::none, true, true},        {StandardHandle::invalid, true, true},
        {StandardHandle::disk_file, true, false},  {StandardHandle::pipe, true, false},
        {StandardHandle::console, true, false},    {StandardHandle::none, false, false},
        {StandardHandle::invalid, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "standard error " << static_cast<int>(row.error) << ", interactive "
                                        << row.interactive);
        SetUp();
        fake::settings().standard_error = row.error;
        fake::settings().interactive_window_station = row.interactive;
        show_failures_in_dialog(L"Quill");
        fake::ProcessEnded ended =
            fake::run_to_end([] { fatal_line_error("Error, failed to open '%ls' for writing.\n", L"C:\\T\\\u00e4.dll"); });
        EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(fake::standard_error(), "Error, failed to open 'C:\\T\\?.dll' for writing.\n") << "the line as ever";
        std::vector<fake::MessageBoxRecord> boxes = fake::message_boxes();
        ASSERT_EQ(boxes.size(), row.shown ? 1u : 0u);
        if (row.shown) {
            EXPECT_EQ(boxes[0].text, L"Error, failed to open 'C:\\T\\\u00e4.dll' for writing.");
            EXPECT_EQ(boxes[0].caption, L"Quill");
            EXPECT_EQ(boxes[0].type, platform::MB_OK | platform::MB_ICONERROR | platform::MB_SETFOREGROUND);
        }
        // A line that reaches someone asks nothing of the desktop (user32 stays unloaded).
        bool reaches = row.error != StandardHandle::none && row.error != StandardHandle::invalid;
        EXPECT_EQ(fake::count_calls("GetProcessWindowStation"), reaches ? 0u : 1u);
    }
}

TEST_F(ErrorDialogTest, EachLineIsJudgedByTheStreamItGoesTo) {
    // The plain lines go to standard output, the others to standard error.
    fake::settings().standard_output = StandardHandle::none;
    show_failures_in_dialog(L"Quill");
    fake::run_to_end([] { fatal_error("Error, DLL entry point not found."); });
    report_system_error("Error, couldn't launch child", 2);
    std::vector<fake::MessageBoxRecord> boxes = fake::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Error, DLL entry point not found.");

    SetUp();
    fake::settings().standard_error = StandardHandle::none;
    show_failures_in_dialog(L"Quill");
    fake::run_to_end([] { fatal_error("Error, DLL entry point not found."); });
    report_system_error("Error, couldn't launch child", 2);
    boxes = fake::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"Error, couldn't launch child ([Error 2] The system cannot find the file specified.)");
    EXPECT_EQ(fake::standard_error(),
              "Error, couldn't launch child ([Error 2] The system cannot find the file specified.\r\n)\n");
}

TEST_F(ErrorDialogTest, TheBuildOptionTurnsItOffAndTheTitleIsTheProduct) {
    fake::settings().standard_output = StandardHandle::none;
    fake::settings().standard_error = StandardHandle::none;
    wchar_t name[] = L"tool";
    wchar_t* vector[] = {name, nullptr};
    for (std::uint32_t setting : {error_dialog_shown, error_dialog_off}) {
        SCOPED_TRACE(setting);
        SetUp();
        fake::settings().standard_output = StandardHandle::none;
        use_error_dialog_for_testing(setting);
        fake::ProcessEnded ended = fake::run_to_end([&] { launcher_main(1, vector); });  // no payload
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(fake::standard_output(), "Error, couldn't find attached data header.\n");
        std::vector<fake::MessageBoxRecord> boxes = fake::message_boxes();
        ASSERT_EQ(boxes.size(), setting == error_dialog_shown ? 1u : 0u);
        if (!boxes.empty()) EXPECT_EQ(boxes[0].caption, product_setting);
        if (setting == error_dialog_off) EXPECT_EQ(fake::count_calls("GetStdHandle"), 0u);
    }
}

class MissingImportsTest : public ErrorDialogTest {
protected:
    void SetUp() override {
        ErrorDialogTest::SetUp();
        fake::add_directory(module_folder);
        fake::add_directory(L"C:\\Windows\\System32");
        fake::add_file(L"C:\\Windows\\System32\\kernel32.dll", module_image());
        show_failures_in_dialog(L"Quill");
    }
    // The child's load of the module, which the loader refuses for a missing DLL.
    fake::ProcessEnded load_module() {
        wchar_t name[] = L"tool";
        wchar_t* vector[] = {name, nullptr};
        return fake::run_to_end([&] { start_application_module(module_folder, module_path, 1, vector); });
    }
    const std::string line = "Error, load DLL. ([Error 126] The specified module could not be found.\r\n)\n";
    const std::wstring shown_line = L"Error, load DLL. ([Error 126] The specified module could not be found.)";
};

TEST_F(MissingImportsTest, TheDialogAloneNamesWhatNeitherTheFolderNorTheSystemHolds) {
    fake::settings().standard_error = StandardHandle::none;
    // Through a DLL of the folder too; an API set and a system DLL are found without the folder.
    fake::add_file(module_path, module_image({"Present.dll", "MISSING.dll", "KERNEL32.dll",
                                              "api-ms-win-crt-runtime-l1-1-0.dll", "ext-ms-win-ntuser-l1.dll"}));
    fake::add_file(std::wstring(module_folder) + L"\\present.dll", module_image({"deeper.dll", "missing.dll", "app.dll"}));
    fake::ProcessEnded ended = load_module();
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), line) << "scripts keep their line";
    std::vector<fake::MessageBoxRecord> boxes = fake::message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              shown_line + L"\n\nThe application needs these DLLs, which its folder does not hold: MISSING.dll, deeper.dll");
    EXPECT_EQ(fake::open_file_views(), 0u);
    EXPECT_EQ(fake::handle_report().open, 0) << "each file and mapping read is closed";
}

TEST_F(MissingImportsTest, NoNoteWithoutADialogOrAnImageToRead) {
    fake::add_file(module_path, module_image({"missing.dll"}));
    // With a standard error to write to, the module is not read at all.
    fake::settings().standard_error = StandardHandle::pipe;
    load_module();
    EXPECT_EQ(fake::standard_error(), line);
    EXPECT_EQ(fake::message_boxes().size(), 0u);
    EXPECT_EQ(fake::count_calls("CreateFileMappingW"), 0u);

    // A module that is no image, or an empty one, shows the line alone.
    for (const std::string& bytes : {std::string("MZ not an image"), std::string()}) {
        SetUp();
        fake::settings().standard_error = StandardHandle::none;
        fake::add_file(module_path, bytes);
        load_module();
        std::vector<fake::MessageBoxRecord> boxes = fake::message_boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, shown_line);
    }
}

// The names found in an image, joined by blanks, and whether the walk took it as whole.
std::pair<std::string, bool> imports_of(const std::string& bytes) {
    // A buffer of exactly the bytes, so that a read past them shows under the sanitizer.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    std::string names;
    bool whole = walk_import_names(
        copy.get(), bytes.size(),
        [](const char* name, std::size_t length, void* context) {
            std::string& out = *static_cast<std::string*>(context);
            out += (out.empty() ? "" : " ") + std::string(name, length);
        },
        &names);
    return {names, whole};
}

TEST_F(ErrorDialogTest, TheImportWalkReadsOnlyInsideTheImage) {
    for (bool pe32_plus : {true, false}) {
        pe_fixture fixture;
        fixture.pe32_plus = pe32_plus;
        fixture.imports = {"one.dll", "two.dll"};
        fixture.delay_imports = {"later.dll"};
        std::string image = make_pe_image(fixture);
        EXPECT_EQ(imports_of(image), (std::pair<std::string, bool>{"one.dll two.dll", true}))
            << "delay imports are not loaded with the module";
        // Cut anywhere, the image gives what lies within it, and says when something did not.
        for (std::size_t size = 0; size < image.size(); ++size) {
            auto [names, whole] = imports_of(image.substr(0, size));
            EXPECT_TRUE(names.empty() || names == "one.dll" || names == "one.dll two.dll") << size;
            if (names != "one.dll two.dll") EXPECT_FALSE(whole) << size;
        }
    }
    EXPECT_EQ(imports_of(module_image()), (std::pair<std::string, bool>{"", true}));
    EXPECT_FALSE(imports_of("").second);
}

}  // namespace
