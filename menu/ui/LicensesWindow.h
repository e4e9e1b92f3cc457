#pragma once

#include "menu/shell/Licenses.h"

#include <QWidget>

#include <functional>
#include <vector>

class QListWidget;
class QPlainTextEdit;
class QStackedWidget;

namespace tarvo::menu {

// The open-source packages Tarvo Menu is built with: their names in a list on the left and, once
// one is chosen, its licence text on the right as the file has it (selectable, scrolling, in the
// small print size of a fixed-pitch font, lines never re-wrapped).
class LicenseListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSidebarMinimumWidth = 210;  // points
    static constexpr int kTextPixelSize = 10;         // the footnote text style
    static constexpr int kTextPadding = 16;           // points around the licence text

    explicit LicenseListView(std::vector<License> licenses, QWidget* parent = nullptr);

    // The font of the licence text.
    static QFont textFont();

    QListWidget* list() const { return list_; }
    // The licence text shown; empty while nothing is chosen.
    QString shownText() const;
    QPlainTextEdit* textView() const { return text_; }

private:
    std::vector<License> licenses_;
    QListWidget* list_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
};

// The acknowledgements window: 600 x 500 points, centred on its screen when made, titled "Tarvo "
// and the program's version. It is a plain window (the quit key closes it) and is deleted when
// closed, so the next open() makes a new one.
class LicensesWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 600;   // points
    static constexpr int kHeight = 500;  // points

    // Brings the open window forward, or makes one with the packages `load` answers (the build's
    // document by default) and shows it.
    static LicensesWindow* open(const std::function<std::vector<License>()>& load = {});
    // The window open now, if any.
    static LicensesWindow* find();

    LicenseListView* listView() const { return listView_; }

private:
    explicit LicensesWindow(std::vector<License> licenses);
    LicenseListView* listView_ = nullptr;
};

}  // namespace tarvo::menu
