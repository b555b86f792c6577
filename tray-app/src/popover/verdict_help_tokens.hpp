// The colours and fonts of the verdict help window, in one place until the app's design
// tokens replace them. Each colour is a light and a dark variant; the dark one is chosen when
// the desktop's palette is a dark one.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

struct ColorPair {
    QColor light;
    QColor dark;
};

namespace help_tokens {
inline const ColorPair shell{QColor::fromRgbF(0.961F, 0.937F, 0.890F), QColor::fromRgbF(0.133F, 0.145F, 0.165F)};
inline const ColorPair neutral_text{QColor::fromRgbF(0.075F, 0.129F, 0.180F), QColor::fromRgbF(0.908F, 0.914F, 0.926F)};
inline const ColorPair muted_text{QColor::fromRgbF(0.294F, 0.353F, 0.412F), QColor::fromRgbF(0.700F, 0.730F, 0.780F)};
// The captions of an explanation's lines are the muted colour, a little fainter.
constexpr float caption_opacity = 0.86F;
// Sizes in logical pixels, the desktop's measure of the points they were drawn in.
constexpr int heading_size = 17;  // the system's second title size, semibold
constexpr int title_size = 15;    // semibold
constexpr int body_size = 13;
constexpr int caption_size = 12;  // semibold for the line captions
}  // namespace help_tokens

// Dark when the palette draws light text on a darker window.
[[nodiscard]] bool prefers_dark(const QPalette& palette);

class VerdictHelpTokens : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor shell READ shell CONSTANT)
    Q_PROPERTY(QColor neutralText READ neutral_text CONSTANT)
    Q_PROPERTY(QColor mutedText READ muted_text CONSTANT)
    Q_PROPERTY(QColor captionText READ caption_text CONSTANT)
    Q_PROPERTY(QFont heading READ heading CONSTANT)
    Q_PROPERTY(QFont title READ title CONSTANT)
    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)

public:
    explicit VerdictHelpTokens(QObject* parent = nullptr);

    [[nodiscard]] QColor shell() const;
    [[nodiscard]] QColor neutral_text() const;
    [[nodiscard]] QColor muted_text() const;
    [[nodiscard]] QColor caption_text() const;
    [[nodiscard]] static QFont heading();
    [[nodiscard]] static QFont title();
    [[nodiscard]] static QFont body();
    [[nodiscard]] static QFont caption();

private:
    [[nodiscard]] QColor pick(const ColorPair& pair) const;

    bool dark_;
};

}  // namespace tembrix::app_ui
