/*
 * Builds a small settings screen in one constructor: product name, own version, installed versions
 * and a Quit button. The installed versions come from a VersionsModel that the screen does not
 * own; they are shown at once as the model has them, and again when it signals a change. The
 * signal is connected before the reload is requested, so a change announced during the reload is
 * not missed.
 */
#include "menu/ui/PendingViews.h"

#include "menu/shell/VersionsModel.h"
#include "platform/core/Localization.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tarvo::menu {
namespace {

// Sizes in points, as the menu's rows have them: 13-point text, 15-point titles, 16 points around.
constexpr int kMargin = 16;
constexpr int kTitlePixelSize = 15;
constexpr int kTextPixelSize = 13;

// The text is taken literally, never as rich text, and the label keeps its own font family.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

}  // namespace

PendingSettingsView::PendingSettingsView(std::function<void()> quit, VersionsModel& versions, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin / 2);
    layout->setSpacing(4);
    layout->addWidget(label(build::text(build::kMenuBundleName), kTitlePixelSize, QFont::DemiBold, this));
    QLabel* version = label(build::text(build::kVersion), kTextPixelSize, QFont::Normal, this);
    version->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(version);
    // One line per still-capture application installed, filled in when the versions are read.
    QLabel* installed = label(QString(), kTextPixelSize, QFont::Normal, this);
    installed->setObjectName(QStringLiteral("installedVersions"));
    installed->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(installed);
    // Rebuilds the whole text from the model, so running it again never duplicates a line. A
    // version that is absent gives no line: with one of the two present the label has a single
    // line and no line break.
    const auto showVersions = [installed, &versions] {
        QStringList lines;
        if (versions.personalVersionShort())
            lines << plat::L(QStringLiteral("Tarvo")) + QLatin1Char(' ') + *versions.personalVersionShort();
        if (versions.ploxaVersionShort())
            lines << plat::L(QStringLiteral("Tarvo Ploxa")) + QLatin1Char(' ') + *versions.ploxaVersionShort();
        installed->setText(lines.join(QLatin1Char('\n')));
        // A hidden widget takes no room in the layout, so with nothing installed no blank line
        // remains.
        installed->setVisible(!lines.isEmpty());
    };
    // The label is the connection's context: once it is destroyed the handler, which holds a bare
    // pointer to it, no longer runs.
    connect(&versions, &VersionsModel::ploxaVersionShortChanged, installed, showVersions);
    showVersions();
    versions.reloadVersions();

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setForegroundRole(QPalette::Mid);
    layout->addSpacing(kMargin / 2);
    layout->addWidget(rule);

    auto* quitRow = new QPushButton(plat::L(QStringLiteral("quit-tarvo-menu")), this);
    quitRow->setObjectName(QStringLiteral("quit"));
    quitRow->setFlat(true);
    quitRow->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 0px; }"));
    QFont font = quitRow->font();
    font.setPixelSize(kTextPixelSize);
    quitRow->setFont(font);
    // The callback moves into the handler, which lives as long as the connection; an empty one is
    // skipped because calling it would throw.
    connect(quitRow, &QPushButton::clicked, this, [quit = std::move(quit)] {
        if (quit) quit();
    });
    layout->addWidget(quitRow);
}

}  // namespace tarvo::menu
