// Copying to the clipboard on an X server of the suite's own, read back as another program pastes:
// an X client asks the clipboard's owner (this process, which keeps it while it runs) for the
// forms it offers and for the content in one of them.
#include "menu/uploads/PasteboardHelper.h"

#include "tests/support/Wait.h"
#include "tests/support/x11/XClient.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

using tarvo::menu::PasteboardHelper;
using tarvo::test::x11::XClient;

// Another program on the display, pasting.
class Paster {
public:
    Paster() : window_(client_.createWindow(QRect(0, 0, 1, 1))) {}

    bool isConnected() const { return client_.isConnected(); }

    // The clipboard's content in the form `target`; none when its owner refuses that form. The
    // owner is this process, so its event loop runs while the answer is awaited.
    std::optional<QByteArray> paste(std::string_view target) {
        xcb_connection_t* connection = client_.connection();
        const xcb_atom_t into = client_.atom("TARVO_TEST_PASTED");
        xcb_convert_selection(connection, window_, client_.atom("CLIPBOARD"), client_.atom(target), into,
                              XCB_CURRENT_TIME);
        xcb_flush(connection);
        std::optional<xcb_atom_t> answered;
        const bool arrived = tarvo::test::waitUntil([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
                }
                std::free(event);
            }
            return answered.has_value();
        });
        if (!arrived || *answered == XCB_NONE) {
            return std::nullopt;
        }
        const auto pasted = client_.property(window_, into);
        return pasted ? std::optional(pasted->bytes) : std::nullopt;
    }

    // The names of the forms the owner offers.
    QStringList forms() {
        const std::optional<QByteArray> targets = paste("TARGETS");
        QStringList names;
        if (!targets) {
            return names;
        }
        for (qsizetype at = 0; at + 4 <= targets->size(); at += 4) {
            xcb_atom_t atom = 0;
            std::memcpy(&atom, targets->constData() + at, sizeof atom);
            const auto reply = tarvo::test::x11::own(
                xcb_get_atom_name_reply(client_.connection(), xcb_get_atom_name(client_.connection(), atom), nullptr));
            if (reply) {
                names.append(QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                 xcb_get_atom_name_name_length(reply.get())));
            }
        }
        return names;
    }

private:
    XClient client_;
    xcb_window_t window_;
};

TEST(PasteboardOnX11Test, AnotherProgramPastesTheTextAndTheImage) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    Paster paster;
    ASSERT_TRUE(paster.isConnected());

    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 220));
    image.setPixelColor(5, 6, Qt::yellow);
    PasteboardHelper::copyImage(image);
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    const QStringList imageForms = paster.forms();
    EXPECT_TRUE(imageForms.contains(QStringLiteral("image/png"))) << imageForms.join(' ').toStdString();
    EXPECT_FALSE(imageForms.contains(QStringLiteral("UTF8_STRING"))) << imageForms.join(' ').toStdString();
    const std::optional<QByteArray> png = paster.paste("image/png");
    ASSERT_TRUE(png.has_value());
    QImage pasted;
    ASSERT_TRUE(pasted.loadFromData(*png, "PNG"));
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), image);

    PasteboardHelper::copyString(QStringLiteral("https://i.tarvo.app/ä b.png"));
    EXPECT_EQ(paster.paste("UTF8_STRING"), QStringLiteral("https://i.tarvo.app/ä b.png").toUtf8());
    const QStringList textForms = paster.forms();
    EXPECT_FALSE(textForms.contains(QStringLiteral("image/png"))) << textForms.join(' ').toStdString();
}

}  // namespace
