// Renders every registered gallery entry in both appearances and writes one PNG per variant.
// Usage: tembrix_gallery [--output <dir>] [--platform-appearance light|dark] [entry name...]
// By default every variant is drawn light and dark in turn, the app's palette forced to each side.
// With --platform-appearance it is drawn once, in the palette the desktop's platform theme hands
// the app (qt6ct's colour scheme, or Qt's own default), which must give the side named.
// Fails (exit 1) when a component does not load, a QML warning is printed while it loads or
// renders, a one-line text is elided although it had room (or cut without an ellipsis), a text
// read whole is cut, a control or its checked state stands out from its surroundings by less
// than 3:1, or a PNG is not written; every failure is named on standard error.
#include "gallery.hpp"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <memory>
#include <optional>

#include "appearance.hpp"
#include "control_contrast.hpp"
#include "palette.hpp"
#include "text_fit.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

namespace tembrix::gallery {

namespace {

std::vector<GalleryEntry>& registry() {
    static std::vector<GalleryEntry> list;
    return list;
}

// Messages above debug level while a component loads and renders; anything else the platform
// says at start-up is not the component's fault.
QStringList* recorded = nullptr;
QtMessageHandler previous_handler = nullptr;

void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && recorded != nullptr) recorded->push_back(message);
    if (previous_handler != nullptr) previous_handler(type, context, message);
}

struct Recording {
    explicit Recording(QStringList& into) {
        recorded = &into;
        previous_handler = qInstallMessageHandler(record);
    }
    ~Recording() {
        qInstallMessageHandler(previous_handler);
        recorded = nullptr;
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

// Runs the event loop until `done` holds or the bound passes; software rendering under Xvfb can
// be slow on a loaded machine, so the bound is generous.
template <typename Done>
bool wait_until(Done done, int bound_ms = 20'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound_ms) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A grab that is one colour all over means nothing was drawn.
bool has_content(const QImage& image) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) return true;
        }
    }
    return false;
}

struct Shot {
    QImage image;
    QString failure;
};

// Item components sit on the popover card's colour with the card's padding around them.
constexpr int card_padding = 16;

Shot render(QQmlEngine& engine, const GalleryEntry& entry, const GalleryVariant& variant) {
    QStringList warnings;
    QStringList cut;
    QStringList faint;
    Shot shot;
    {
        Recording recording(warnings);
        QQmlComponent component(&engine);
        component.loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/%1/%2.qml")
                                   .arg(QString(entry.module).replace(u'.', u'/'), entry.component)));
        if (component.isError()) return {{}, component.errorString()};
        std::unique_ptr<QObject> object(component.createWithInitialProperties(variant.properties ? variant.properties()
                                                                                                 : QVariantMap{}));
        if (object == nullptr) return {{}, component.errorString()};
        if (variant.prepare) variant.prepare(object.get());

        std::unique_ptr<QQuickWindow> host;
        QQuickWindow* window = qobject_cast<QQuickWindow*>(object.get());
        if (auto* item = qobject_cast<QQuickItem*>(object.get()); item != nullptr) {
            host = std::make_unique<QQuickWindow>();
            host->setColor(theme::palette_pair(theme::PaletteToken::shell).resolve(theme::current_appearance()));
            item->setParentItem(host->contentItem());
            item->setPosition(QPointF(card_padding, card_padding));
            item->setWidth(entry.width);
            // Runs again whenever the content's height changes, after this block has ended: it
            // keeps copies of what it needs, never references to this block's locals.
            const auto fit = [item, window = host.get(), width = entry.width, cap = variant.max_height] {
                const double height = cap > 0 ? qMin(item->implicitHeight(), double(cap)) : item->implicitHeight();
                item->setHeight(height);
                window->resize(width + 2 * card_padding, qMax(1, qCeil(height) + 2 * card_padding));
            };
            QObject::connect(item, &QQuickItem::implicitHeightChanged, host.get(), fit);
            fit();
            window = host.get();
        }
        if (window == nullptr) return {{}, QStringLiteral("not an item or a window")};

        // The first frame on screen means the scene was polished, laid out and drawn once;
        // the grab then draws it again at its final size.
        int frames = 0;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
        window->show();
        if (!wait_until([&] { return window->isExposed() && frames > 0; })) {
            return {{}, QStringLiteral("window never drew a frame")};
        }
        // Entrances and surface changes animate: the picture (and the check of its texts) is
        // taken once two grabs in a row are the same, or at the bound with what is there.
        shot.image = window->grabWindow();
        (void)wait_until(
            [&] {
                QEventLoop loop;
                QTimer::singleShot(60, &loop, &QEventLoop::quit);
                loop.exec();
                QImage again = window->grabWindow();
                const bool settled = again == shot.image;
                shot.image = std::move(again);
                return settled;
            },
            5'000);
        cut = texts_cut_with_room(window->contentItem());
        faint = controls_below_contrast(*window);
        window->hide();
    }
    if (!warnings.isEmpty()) shot.failure = QStringLiteral("QML warnings:\n  ") + warnings.join(QStringLiteral("\n  "));
    else if (!has_content(shot.image)) shot.failure = QStringLiteral("nothing was drawn");
    else if (!cut.isEmpty()) shot.failure = QStringLiteral("texts cut:\n  ") + cut.join(QStringLiteral("\n  "));
    else if (!faint.isEmpty()) shot.failure = QStringLiteral("controls below 3:1:\n  ") + faint.join(QStringLiteral("\n  "));
    return shot;
}

// The check of cut texts on a fixture whose faults are known, so that a check that has stopped
// seeing anything fails the gallery instead of passing it: a caption cut in a wide row, a
// value cut without an ellipsis, a chip's label cut inside its capsule although the line has
// room for the whole chip, a long text rightly elided, a fitting text, and a cause line cut at a
// line limit.
QString check_the_text_check(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData(R"qml(
        import QtQuick
        Column {
            width: 300
            Row {
                width: 300
                Text { objectName: "cut with room"; width: 20; text: "DECISION"; elide: Text.ElideRight }
                Text { width: 40; text: "next" }
            }
            Text { objectName: "cut without ellipsis"; width: 30; text: "/usr/bin/long-program"; clip: true }
            Row {
                width: 300
                spacing: 6
                Item {
                    width: 60; height: 20
                    Rectangle { anchors.fill: parent; radius: 10; color: "#ddd" }
                    Item {
                        x: 10; width: parent.width - 20; height: parent.height
                        Text { width: parent.width; text: "Capture stronger evidence"; elide: Text.ElideRight }
                    }
                    MouseArea { anchors.fill: parent }
                }
                Item { width: 40; height: 20 }
            }
            Row {
                width: 300
                Text { width: 60; text: "label" }
                Text { width: 240; elide: Text.ElideRight; text: "a text far too long for any popover row to hold on one line" }
            }
            Text { width: 300; text: "fits"; elide: Text.ElideRight }
            Text {
                objectName: "factText"; width: 300; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight
                text: "Cause: sustained growth over five minutes while mostly idle, with no release since it started, as measured by the engine"
            }
        }
    )qml", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* item = qobject_cast<QQuickItem*>(object.get());
    if (item == nullptr) return QStringLiteral("the fixture did not load: ") + component.errorString();
    QQuickWindow window;
    item->setParentItem(window.contentItem());
    const QStringList cut = texts_cut_with_room(item);
    const bool right = cut.size() == 4 && cut[0].startsWith(QStringLiteral("\"DECISION\" is elided with room")) &&
                       cut[1].startsWith(QStringLiteral("\"/usr/bin/long-program\" is cut without an ellipsis")) &&
                       cut[2].startsWith(QStringLiteral("\"Capture stronger evidence\" is elided with room")) &&
                       cut[3].startsWith(QStringLiteral("\"Cause: sustained growth")) && cut[3].contains(u"read whole");
    return right ? QString() : QStringLiteral("the check of cut texts found:\n  ") + cut.join(QStringLiteral("\n  "));
}

// The contrast check on a fixture whose faults are known: a check box outlined as faintly as its
// window, one outlined clearly, and a chosen preset whose checked fill is hardly apart from the
// unchecked one. Only the first and the last may be reported.
QString check_the_contrast_check(QQmlEngine& engine) {
    QQmlComponent component(&engine);
    component.setData(R"qml(
        import QtQuick
        import QtQuick.Controls.Basic
        Window {
            width: 360; height: 80; color: "#22252a"
            Row {
                x: 10; y: 10; spacing: 20
                CheckBox { objectName: "faint box"; palette.base: "#2c2f36"; palette.mid: "#2c2f36"; palette.text: "#e8e9ec" }
                CheckBox { objectName: "clear box"; palette.base: "#2c2f36"; palette.mid: "#7f8898"; palette.text: "#e8e9ec" }
                Button {
                    objectName: "faint preset"; text: "Low"; checked: true
                    palette.button: "#343840"; palette.dark: "#0b6b47"; palette.buttonText: "#e8e9ec"; palette.brightText: "#ffffff"
                }
            }
        }
    )qml", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (window == nullptr) return QStringLiteral("the contrast fixture did not load: ") + component.errorString();
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
    window->show();
    if (!wait_until([&] { return window->isExposed() && frames > 0; })) return QStringLiteral("the contrast fixture never drew");
    const QStringList faint = controls_below_contrast(*window);
    window->hide();
    const bool right = faint.size() == 2 && faint[0].startsWith(QStringLiteral("faint box")) &&
                       faint[0].contains(u"hardly stands out") && faint[1].startsWith(QStringLiteral("faint preset")) &&
                       faint[1].contains(u"alike checked and unchecked");
    return right ? QString() : QStringLiteral("the contrast check found:\n  ") + faint.join(QStringLiteral("\n  "));
}

}  // namespace

bool register_entry(GalleryEntry entry) {
    registry().push_back(std::move(entry));
    return true;
}

const std::vector<GalleryEntry>& entries() { return registry(); }

}  // namespace tembrix::gallery

int main(int argc, char** argv) {
    using namespace tembrix;
    // A QApplication, as the app is: a platform theme such as qt6ct applies its palette and
    // style to one the same way it does to the app.
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the app's QML components to PNG files."));
    parser.addHelpOption();
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Directory for the PNG files."), QStringLiteral("dir"),
                                    QStringLiteral(TEMBRIX_GALLERY_DIR));
    parser.addOption(output);
    const QCommandLineOption platform(QStringLiteral("platform-appearance"),
                                      QStringLiteral("Draw once, in the platform theme's own palette, which must be "
                                                     "<side> (light or dark)."),
                                      QStringLiteral("side"));
    parser.addOption(platform);
    parser.addPositionalArgument(QStringLiteral("entries"), QStringLiteral("Only these entries (default: all)."));
    parser.process(app);

    const QDir directory(parser.value(output));
    if (!QDir().mkpath(directory.absolutePath())) {
        std::fprintf(stderr, "tembrix_gallery: cannot create %s\n", qPrintable(directory.absolutePath()));
        return 1;
    }
    const QStringList only = parser.positionalArguments();

    // The sides drawn: each forced in turn, or the one the platform theme's palette gives.
    std::vector<std::optional<theme::Appearance>> sides{theme::Appearance::Light, theme::Appearance::Dark};
    QString platform_side;
    if (parser.isSet(platform)) {
        platform_side = parser.value(platform);
        if (platform_side != QStringLiteral("light") && platform_side != QStringLiteral("dark")) {
            std::fprintf(stderr, "tembrix_gallery: --platform-appearance takes light or dark, not %s\n",
                         qPrintable(platform_side));
            return 2;
        }
        // A platform theme may hand its palette over through the event loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const auto given = theme::appearance_of(QGuiApplication::palette());
        const QString given_side = given == theme::Appearance::Dark ? QStringLiteral("dark") : QStringLiteral("light");
        if (given_side != platform_side) {
            std::fprintf(stderr,
                         "tembrix_gallery: the platform theme's palette is %s (window %s, text %s), not %s: the "
                         "theme or its colour scheme was not loaded\n",
                         qPrintable(given_side), qPrintable(QGuiApplication::palette().window().color().name()),
                         qPrintable(QGuiApplication::palette().windowText().color().name()), qPrintable(platform_side));
            return 1;
        }
        sides = {std::nullopt};
    }

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));

    // Qt settles the controls' style once, at the first import of QtQuick.Controls. The app names
    // none, so the desktop's default (Fusion on Linux) or the one its platform theme names applies
    // to any view that does not import a style by name. The gallery lets Qt settle it the same way
    // before its own checks import the Basic style by name.
    {
        QQmlComponent settle(&engine);
        settle.setData("import QtQuick.Controls\nControl {}", QUrl());
        const std::unique_ptr<QObject> control(settle.create());
        if (control == nullptr) {
            std::fprintf(stderr, "tembrix_gallery: Qt Quick Controls did not load: %s\n", qPrintable(settle.errorString()));
            return 1;
        }
    }

    int failures = 0;
    int written = 0;
    for (const QString& broken : {gallery::check_the_text_check(engine), gallery::check_the_contrast_check(engine)}) {
        if (broken.isEmpty()) continue;
        std::fprintf(stderr, "FAIL %s\n", qPrintable(broken));
        ++failures;
    }
    for (const auto& entry : gallery::entries()) {
        if (!only.isEmpty() && !only.contains(entry.name)) continue;
        for (const auto& variant : entry.variants) {
            for (const auto appearance : sides) {
                theme::force_appearance(appearance);
                const QString side = !appearance ? QStringLiteral("platform-") + platform_side
                                     : *appearance == theme::Appearance::Dark ? QStringLiteral("dark")
                                                                              : QStringLiteral("light");
                const QString file = directory.filePath(QStringLiteral("%1-%2-%3.png").arg(entry.name, variant.name, side));
                QFile::remove(file);
                const auto shot = gallery::render(engine, entry, variant);
                QString failure = shot.failure;
                // A picture with cut texts is still written: it shows what the failure is about.
                const bool drawn = !shot.image.isNull();
                if (drawn && (!shot.image.save(file, "PNG") || QFileInfo(file).size() == 0) && failure.isEmpty()) {
                    failure = QStringLiteral("PNG not written");
                }
                engine.clearComponentCache();
                if (!failure.isEmpty()) {
                    ++failures;
                    std::fprintf(stderr, "FAIL %s: %s\n", qPrintable(QFileInfo(file).fileName()), qPrintable(failure));
                } else {
                    ++written;
                    std::printf("wrote %s (%dx%d)\n", qPrintable(file), shot.image.width(), shot.image.height());
                }
            }
        }
    }
    theme::force_appearance(std::nullopt);
    if (written == 0 && failures == 0) {
        std::fprintf(stderr, "tembrix_gallery: no entry matched\n");
        return 1;
    }
    std::printf("%d written, %d failed\n", written, failures);
    return failures == 0 ? 0 : 1;
}
