/*
 * Checks the licence list from its JSON text to the window that shows it. The document tests feed
 * decodeLicenses, which throws on a malformed document, and loadLicenses, which logs the trouble
 * and gives an empty list instead; one of them compares the build's real document with what ldd
 * and dpkg-query report. The window tests hand LicensesWindow::open a loader of their own, so they
 * need no file. That window is shared within the process, so each test that opens one deletes it
 * before it ends.
 */
#include "menu/shell/Licenses.h"
#include "menu/shell/PlainWindows.h"
#include "menu/ui/LicensesWindow.h"
#include "tests/support/LogCapture.h"

#include <QApplication>
#include <QCloseEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using namespace tarvo::menu;

// ---- The document ------------------------------------------------------------------------------

TEST(LicensesDocumentTest, ReadingTable) {
    // An empty list is a valid answer, a missing or mistyped "packages" is not, and one bad entry
    // refuses the whole document. Unknown keys, here "extra" and "x", are passed over.
    const struct {
        const char* document;
        std::optional<std::size_t> count;  // none: the document is refused
    } cases[] = {
        {R"({"packages": []})", 0},
        {R"({"packages": [{"name": "a", "license": "A"}, {"name": "b", "license": "B", "extra": 1}], "x": 2})", 2},
        {R"({"packages": [{"name": "a", "license": "A"}, {"name": "b"}]})", std::nullopt},
        {R"({"packages": [{"name": "a", "license": 3}]})", std::nullopt},
        {R"({"packages": {}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([])", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const auto& c : cases) {
        // Asks whether a count is given, not whether it is nonzero: the first row's 0 still takes
        // this branch and expects an empty list.
        if (c.count) {
            EXPECT_EQ(decodeLicenses(c.document).size(), *c.count) << c.document;
        } else {
            EXPECT_THROW(decodeLicenses(c.document), std::runtime_error) << c.document;
        }
    }
    // Names in reverse alphabetical order, so that a decoder that sorted them would fail here.
    const auto licenses =
        decodeLicenses(R"({"packages": [{"name": "zlib", "license": "Z"}, {"name": "a", "license": "A"}]})");
    ASSERT_EQ(licenses.size(), 2u);
    EXPECT_EQ(licenses[0].name, QStringLiteral("zlib")) << "in the document's order";
    EXPECT_EQ(licenses[1].license, QStringLiteral("A"));
}

TEST(LicensesDocumentTest, LoadingSaysWhatItFoundAndFailsToNothing) {
    QTemporaryDir folder;
    // Gives the path of the written file. The QFile is destroyed on return, which flushes and
    // closes it before loadLicenses opens the same path.
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    };
    {
        // Each case has a capture of its own, so a message logged by one load cannot satisfy the
        // check of another.
        tarvo::test::LogCapture log;
        EXPECT_TRUE(loadLicenses(write("empty.json", R"({"packages": []})")).empty());
        EXPECT_TRUE(log.contains(QStringLiteral("Loaded 0 licenses")));
    }
    {
        tarvo::test::LogCapture log;
        EXPECT_TRUE(loadLicenses(write("broken.json", R"({"packages": [{"name": "a"}]})")).empty());
        EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode Licenses JSON: ")));
    }
    {
        tarvo::test::LogCapture log;
        EXPECT_TRUE(loadLicenses(folder.filePath(QStringLiteral("missing.json"))).empty());
        EXPECT_TRUE(log.contains(QStringLiteral("No Data Asset named Licenses found.")));
    }
}

// The build's document names the source package of every library tarvo-menu loads (as ldd and
// dpkg say), the header-only JSON library, and the GPL that Debian's FFmpeg brings.
TEST(LicensesDocumentTest, TheBuildsDocumentListsWhatTarvoMenuLinks) {
    QFile document(QStringLiteral(TARVO_MENU_LICENSES_DOCUMENT));
    ASSERT_TRUE(document.open(QIODevice::ReadOnly));
    // Keyed by name, so a name listed twice counts once in the size compared at the end.
    std::map<QString, QString> byName;
    for (const License& license : decodeLicenses(document.readAll())) byName[license.name] = license.license;

    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(TARVO_MENU_PROGRAM)});
    ASSERT_TRUE(ldd.waitForFinished());
    QStringList libraries;
    // A line such as "libz.so.1 => /lib/libz.so.1 (0x7f00)" splits in two, and the part before the
    // first space of the right side is the path. Lines with no arrow or no absolute path, as for
    // the kernel's vdso, are skipped.
    for (const QString& line : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QStringList sides = line.split(QStringLiteral(" => "));
        if (sides.size() == 2 && sides[1].startsWith(QLatin1Char('/')))
            libraries << sides[1].section(QLatin1Char(' '), 0, 0);
    }
    // Without this, an ldd that printed nothing would leave the loops below with nothing to check.
    ASSERT_GT(libraries.size(), 20);
    // dpkg may know a library by its name with or without /usr (merged /usr); one query for all.
    QStringList names;
    // Asks for both spellings: /usr/lib/libz.so.1 loses its first four characters and becomes
    // /lib/libz.so.1, and /lib/libz.so.1 gains /usr.
    for (const QString& library : libraries)
        names << library
              << (library.startsWith(QStringLiteral("/usr/")) ? library.mid(4) : QStringLiteral("/usr") + library);
    QProcess search;
    search.start(QStringLiteral("dpkg-query"), QStringList{QStringLiteral("-S")} + names);
    // The exit code is not looked at: dpkg-query reports failure when any name is unknown to it,
    // which is usual with two spellings of each library.
    ASSERT_TRUE(search.waitForFinished());
    std::map<QString, QString> owner;  // file name -> package
    for (const QString& line : QString::fromLocal8Bit(search.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // In "zlib1g:amd64: /lib/libz.so.1" the first colon followed by a space ends the package,
        // so the architecture stays with the name. Where several packages share a path, the first
        // is taken.
        const int colon = line.indexOf(QStringLiteral(": "));
        if (colon > 0) owner[line.mid(colon + 2).trimmed()] = line.left(colon).section(QLatin1Char(','), 0, 0);
    }
    QStringList packages;
    for (const QString& library : libraries) {
        const QString alternative =
            library.startsWith(QStringLiteral("/usr/")) ? library.mid(4) : QStringLiteral("/usr") + library;
        // If neither spelling is known, operator[] yields an empty string, which the next line
        // reports with the library's path.
        const QString package = owner.count(library) ? owner[library] : owner[alternative];
        ASSERT_FALSE(package.isEmpty()) << library.toStdString();
        packages << package;
    }
    QProcess source;
    source.start(
        QStringLiteral("dpkg-query"),
        QStringList{QStringLiteral("-W"), QStringLiteral("-f"), QStringLiteral("${source:Package}\n")} + packages);
    ASSERT_TRUE(source.waitForFinished());
    // A set, because several binary packages can be built from one source package.
    std::set<QString> sources;
    for (const QString& name : QString::fromLocal8Bit(source.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (!name.trimmed().isEmpty()) sources.insert(name.trimmed());
    for (const QString& source : sources) EXPECT_TRUE(byName.count(source)) << source.toStdString();
    for (const char* expected :
         {"qt6-base", "ffmpeg", "x264", "curl", "openssl", "libxcb", "libxkbcommon", "systemd", "nlohmann-json3"})
        EXPECT_TRUE(byName.count(QString::fromLatin1(expected))) << expected;
    EXPECT_TRUE(byName[QStringLiteral("ffmpeg")].contains(QStringLiteral("GNU General Public License")));
    // With every source found above and the JSON header as the one extra, equal sizes leave no
    // room for a stray entry: 30 sources need exactly 31 names.
    EXPECT_EQ(byName.size(), sources.size() + 1) << "nothing but the libraries and the JSON header";
}

// ---- The window --------------------------------------------------------------------------------

std::vector<License> twoPackages() {
    // The markup in the first name shows that the list displays names as plain text.
    return {{QStringLiteral("alpha <b>"), QStringLiteral("Alpha licence text")},
            {QStringLiteral("beta"), QStringLiteral("Beta")}};
}

TEST(LicensesWindowTest, OneWindowAtATimeAndANewOneAfterClosing) {
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    int loads = 0;
    const auto load = [&] {
        ++loads;
        return twoPackages();
    };
    LicensesWindow* first = LicensesWindow::open(load);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(LicensesWindow::open(load), first);
    EXPECT_EQ(loads, 1) << "the open window is not loaded again";
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Tarvo 1.2.3"));
    EXPECT_TRUE(isPlainWindow(*first));
    EXPECT_EQ(first->size(), QSize(LicensesWindow::kWidth, LicensesWindow::kHeight));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The margins on both sides must match exactly: on a screen spanning 0 to 999, a window
    // spanning 100 to 899 leaves 100 on each side.
    EXPECT_EQ(first->geometry().left() - screen.left(), screen.right() - first->geometry().right());
    EXPECT_EQ(first->geometry().top() - screen.top(), screen.bottom() - first->geometry().bottom());

    QPointer<LicensesWindow> closed = first;
    first->close();
    // No event loop runs here, so a deletion put off by close() happens only when its event is
    // sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull()) << "a closed window is deleted";
    LicensesWindow* second = LicensesWindow::open(load);
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(second->isVisible());
    // Left open, this window would be what open() returns to a later test in the same process, and
    // that test's loader would not be called.
    delete second;
}

TEST(LicensesWindowTest, ChoosingAPackageShowsItsTextSelectable) {
    LicenseListView view(twoPackages());
    EXPECT_GE(view.list()->minimumWidth(), LicenseListView::kSidebarMinimumWidth);
    ASSERT_EQ(view.list()->count(), 2);
    EXPECT_EQ(view.list()->item(0)->text(), QStringLiteral("alpha <b>"));
    EXPECT_TRUE(view.shownText().isEmpty()) << "nothing until a package is chosen";
    view.list()->setCurrentRow(0);
    EXPECT_EQ(view.shownText(), QStringLiteral("Alpha licence text"));
    EXPECT_TRUE(view.textView()->isReadOnly());
    EXPECT_TRUE(view.textView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(view.textView()->font().pixelSize(), LicenseListView::kTextPixelSize);
    // The second choice must replace the first text, not add to it.
    view.list()->setCurrentRow(1);
    EXPECT_EQ(view.shownText(), QStringLiteral("Beta"));
}

// A copyright file is shown line for line, each line as long as the file has it (wider than the
// pane here, so it scrolls sideways), in a font whose letters are all as wide.
TEST(LicensesWindowTest, ACopyrightFileShowsLineForLineInAFixedPitchFont) {
    const QStringList lines{
        QStringLiteral("Files: *"),
        QStringLiteral(
            "Copyright: 1995-2022 Jean-loup Gailly and Mark Adler, and the many people who sent fixes to them"),
        QStringLiteral("License: Zlib"),
        QStringLiteral(
            " This software is provided 'as-is', without any express or implied warranty. In no event will the"),
        QStringLiteral(" authors be held liable for any damages arising from the use of this software."),
    };
    LicensesWindow* window = LicensesWindow::open([&] {
        return std::vector<License>{{QStringLiteral("zlib"), lines.join(QLatin1Char('\n'))}};
    });
    window->listView()->list()->setCurrentRow(0);
    QPlainTextEdit* text = window->listView()->textView();
    // The layout is examined only once the window is exposed and pending events are handled, since
    // line counts and scroll range depend on the pane's real size.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::processEvents();

    // The editor keeps one block per line of text, so the five joined lines give five blocks; a
    // single layout line in each then shows that none was wrapped.
    ASSERT_EQ(text->document()->blockCount(), lines.size());
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
        ASSERT_NE(block.layout(), nullptr);
        EXPECT_EQ(block.layout()->lineCount(), 1) << qPrintable(block.text());
    }
    const QFontMetrics metrics(text->font());
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
    // QFontInfo describes the font actually matched on this system, which can differ from the one
    // requested.
    EXPECT_TRUE(QFontInfo(text->font()).fixedPitch());
    EXPECT_EQ(text->font().pixelSize(), LicenseListView::kTextPixelSize);
    EXPECT_GT(text->horizontalScrollBar()->maximum(), 0) << "the longest line scrolls sideways";
    delete window;
}

// With no packages the window still opens, with no rows in its list.
TEST(LicensesWindowTest, AnEmptyDocumentOpensAnEmptyList) {
    LicensesWindow* window = LicensesWindow::open([] { return std::vector<License>{}; });
    EXPECT_EQ(window->listView()->list()->count(), 0);
    delete window;
}

}  // namespace
