// How a dialog request becomes the dialog program's command line: the open and save forms, a
// name that need not exist yet, the start path and the filters.

#include "platform/FileDialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

TEST(FileDialogTest, RequestsMapOntoTheProgramsArguments)
{
    const std::string program = "/usr/bin/zenity";
    struct Case
    {
        const char* what;
        bool save;
        bool mustExist;
        const char* folder;
        const char* fileName;
        std::vector<plat::FileDialogFilter> filters;
        Args expected;
    };
    const Case cases[] = {
        {"open an existing file", false, true, "", "", {}, {program, "--file-selection"}},
        {"open a name that need not exist", false, false, "", "", {}, {program, "--file-selection", "--save"}},
        {"save", true, true, "", "", {}, {program, "--file-selection", "--save", "--confirm-overwrite"}},
        {"save, a new name allowed anyway",
         true,
         false,
         "",
         "",
         {},
         {program, "--file-selection", "--save", "--confirm-overwrite"}},
        {"start folder gets its slash",
         false,
         true,
         "/data/levels",
         "",
         {},
         {program, "--file-selection", "--filename=/data/levels/"}},
        {"start folder and name",
         true,
         true,
         "/data/",
         "slot1.json",
         {},
         {program, "--file-selection", "--save", "--confirm-overwrite", "--filename=/data/slot1.json"}},
        {"a name alone",
         false,
         false,
         "",
         "new.txt",
         {},
         {program, "--file-selection", "--save", "--filename=new.txt"}},
        {"filters in order",
         false,
         true,
         "",
         "",
         {{"JSON files", "*.json"}, {"All", "*"}},
         {program, "--file-selection", "--file-filter=JSON files | *.json", "--file-filter=All | *"}},
    };
    for (const Case& c : cases)
    {
        plat::FileDialogRequest request;
        request.save = c.save;
        request.mustExist = c.mustExist;
        request.folder = c.folder;
        request.fileName = c.fileName;
        request.filters = c.filters;
        EXPECT_EQ(plat::fileDialogArguments(request, program), c.expected) << c.what;
    }
}

} // namespace

// The handler stands for the user: while the dialog is open, the program may end whatever held the
// request (its window closed) and may put another handler in place. The answer is still completed
// from the request as it was asked.
TEST(FileDialogTest, AHandlerThatEndsTheRequestOrReplacesItself)
{
    struct Row
    {
        const char* label;
        bool endsRequest;
        bool replacesHandler;
    };
    const Row rows[] = {
        {"handler ends the request", true, false},
        {"handler replaces itself", false, true},
        {"handler ends the request and replaces itself", true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.label);
        auto* request = new plat::FileDialogRequest();
        request->save = true;
        request->defaultExtension = "json";
        bool requestGone = false;
        plat::setFileDialogHandler([&](const plat::FileDialogRequest&) {
            if (row.replacesHandler)
                plat::setFileDialogHandler([](const plat::FileDialogRequest&) { return std::string("/tmp/other"); });
            if (row.endsRequest && !requestGone)
            {
                delete request;
                requestGone = true;
            }
            return std::string("/tmp/chosen");
        });
        EXPECT_EQ(plat::showFileDialog(*request), "/tmp/chosen.json");
        if (!requestGone)
            delete request;
        plat::FileDialogRequest next;
        EXPECT_EQ(plat::showFileDialog(next), row.replacesHandler ? "/tmp/other" : "/tmp/chosen");
        plat::setFileDialogHandler(nullptr);
    }
}
