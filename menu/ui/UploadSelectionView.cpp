#include "menu/ui/UploadSelectionView.h"

#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/shell/PopoverWrapper.h"
#include "menu/ui/AlertView.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/UploadConfirmationView.h"
#include "platform/core/Localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarvo::menu {
namespace {

constexpr int kSpacing = 16;            // points between the prompt and the buttons
constexpr int kMargin = 16;             // points around the view
constexpr int kButtonLabelPadding = 8;  // points around a button's icon and name
constexpr int kNamePixelSize = 16;      // the edition's name: 16-point medium text
constexpr int kPromptPixelSize = 13;
constexpr int kNamesSpacing = 6;  // points between the prompt and the files' names

}  // namespace

UploadSelectionView::UploadSelectionView(Router& router, std::vector<FileToUpload> files, UploadOpener openUpload,
                                         QWidget* parent)
    : QWidget(parent), router_(router), files_(std::move(files)), openUpload_(std::move(openUpload)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    auto* prompt = new QLabel(plat::L(QStringLiteral("select-the-application-to-upload")));
    prompt->setTextFormat(Qt::PlainText);
    prompt->setWordWrap(true);
    QFont font = prompt->font();
    font.setPixelSize(kPromptPixelSize);
    prompt->setFont(font);
    TitleTextStyle{}.apply(*prompt);
    // The prompt, and under it what is about to go, before anything does.
    auto* heading = new QVBoxLayout;
    heading->setSpacing(kNamesSpacing);
    heading->addWidget(prompt);
    heading->addWidget(namedFilesLabel(files_, PopoverWrapper::kWidth - 2 * kMargin));
    layout->addLayout(heading);
    personalButton_ = appButton(Constants::appInfo(Constants::Apps::tarvo), QStringLiteral("Tarvo"));
    teamButton_ = appButton(Constants::appInfo(Constants::Apps::tarvoPloxa), QStringLiteral("Tarvo Ploxa"));
    layout->addWidget(personalButton_);
    layout->addWidget(teamButton_);
}

PlainButton* UploadSelectionView::appButton(const TApp& app, const QString& nameKey) {
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(kButtonLabelPadding, kButtonLabelPadding, kButtonLabelPadding, kButtonLabelPadding);
    row->addWidget(new AppIcon(app), 0, Qt::AlignVCenter);
    auto* name = new QLabel(plat::L(nameKey));
    name->setTextFormat(Qt::PlainText);
    QFont font = name->font();
    font.setPixelSize(kNamePixelSize);
    font.setWeight(QFont::Medium);
    name->setFont(font);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch();
    auto* button = new PlainButton({}, label, [this, app] { upload(app); });
    button->setObjectName(app.isPloxa ? QStringLiteral("team") : QStringLiteral("personal"));
    return button;
}

void UploadSelectionView::upload(const TApp& app) {
    // The files the card named, as they were looked at: one changed since sends none of them, and
    // the card that says so takes this one's place.
    std::vector<FileToUpload> lookedAt;
    std::copy_if(files_.begin(), files_.end(), std::back_inserter(lookedAt),
                 [](const FileToUpload& file) { return file.version.has_value(); });
    if (std::vector<FileToUpload> changed = DropToUpload::changedFiles(lookedAt); !changed.empty()) {
        router_.showInPopover({RootView::Kind::notUploaded, [changed = std::move(changed)](ModifierKeyMonitor&) {
                                   return new NotUploadedView(NotUploadedReason::filesChanged, changed);
                               }});
        return;
    }
    // Each file is a request of its own.
    for (const FileToUpload& file : files_) openUpload_(app, file.path, file.fileName);
    router_.closePopover();
}

}  // namespace tarvo::menu
