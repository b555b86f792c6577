// What the view tests share: a recorder that turns every QML warning into a test failure, a
// loader for one component of our modules with given property values, and item lookups.
#pragma once

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariantMap>
#include <QtTest/QTest>
#include <QSignalSpy>

#include <algorithm>
#include <memory>
#include <utility>

namespace tembrix::test {

// Records every message above debug level while it lives; `take()` empties the record.
class WarningRecorder {
public:
    WarningRecorder() {
        // Qt Test installs its own message handler when a run starts and would silently replace
        // one installed before; a recorder made with the test object would then see nothing.
        if (QTest::currentTestFunction() == nullptr) qFatal("WarningRecorder: make it inside a test function or init()");
        active() = this;
        previous_ = qInstallMessageHandler(&WarningRecorder::handle);
    }
    ~WarningRecorder() {
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    WarningRecorder(const WarningRecorder&) = delete;
    WarningRecorder& operator=(const WarningRecorder&) = delete;

    QStringList take() { return std::exchange(messages_, {}); }

private:
    static WarningRecorder*& active() {
        static WarningRecorder* recorder = nullptr;
        return recorder;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg && active() != nullptr) active()->messages_.push_back(message);
        if (active() != nullptr && active()->previous_ != nullptr) active()->previous_(type, context, message);
    }

    QStringList messages_;
    QtMessageHandler previous_ = nullptr;
};

// Creates `type` of module `uri` with the initial properties; the item is put in `window` (when
// it is an item) so that it lays out and draws. Returns null and fails the test on errors.
inline std::unique_ptr<QObject> create_component(QQmlEngine& engine, const QString& uri, const QString& type,
                                                 const QVariantMap& properties, QQuickWindow* window = nullptr) {
    QQmlComponent component(&engine);
    // Qt 6.4 has no load by module name; our modules sit under qrc:/qt/qml/<uri as a path>.
    component.loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/%1/%2.qml").arg(QString(uri).replace(u'.', u'/'), type)));
    if (component.isError()) {
        qWarning("%s", qPrintable(component.errorString()));
        return nullptr;
    }
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    if (object == nullptr) {
        qWarning("%s", qPrintable(component.errorString()));
        return nullptr;
    }
    if (auto* item = qobject_cast<QQuickItem*>(object.get()); item != nullptr && window != nullptr) {
        item->setParentItem(window->contentItem());
    }
    return object;
}

// A shown window as wide as the popover holding one view of Tembrix.Popover at a time, so that
// clicks reach the view under test.
class SingleViewStage {
public:
    explicit SingleViewStage(int height = 800) {
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        window_.resize(448, height);
    }

    // Shows the window and waits until it can draw and take clicks.
    void show() {
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }

    // Replaces the view held before; null (and a test failure through the warning) on errors.
    QQuickItem* load(const QString& type, const QVariantMap& properties) {
        auto object = create_component(engine_, QStringLiteral("Tembrix.Popover"), type, properties, &window_);
        view_.reset();
        if (qobject_cast<QQuickItem*>(object.get()) != nullptr) view_ = std::move(object);
        return qobject_cast<QQuickItem*>(view_.get());
    }

    QQuickWindow& window() { return window_; }

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QObject> view_;
};

// The first item, depth first, whose objectName is `name`.
inline QQuickItem* find_named(QQuickItem* root, const QString& name) {
    if (root == nullptr) return nullptr;
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems()) {
        if (auto* found = find_named(child, name)) return found;
    }
    return nullptr;
}

// Every item under `root` whose objectName is `name` (every item for an empty name), depth first,
// repeated delegates included.
inline QList<QQuickItem*> all_named(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    if (root == nullptr) return found;
    if (name.isEmpty() || root->objectName() == name) found << root;
    for (auto* child : root->childItems()) found << all_named(child, name);
    return found;
}

// The texts of every visible Text item under `root`, in depth-first order.
inline QStringList visible_texts(const QQuickItem* root) {
    QStringList texts;
    if (root == nullptr || !root->isVisible()) return texts;
    if (root->inherits("QQuickText") || root->inherits("QQuickTextEdit")) texts << root->property("text").toString();
    for (const auto* child : root->childItems()) texts << visible_texts(child);
    return texts;
}

// Whether no section of the popover that comes and goes (a transition slot: "detailSlot",
// "confirmationSlot", ...) is part way in or out. A place read while one slides is not where a
// person would click: on a loaded machine a slide can stall long enough to look still.
inline bool transitions_settled(QQuickItem* root) {
    if (root == nullptr) return true;
    if (root->objectName().endsWith(QStringLiteral("Slot"))) {
        const QVariant progress = root->property("progress");
        if (progress.isValid() && progress.toDouble() != 0.0 && progress.toDouble() != 1.0) return false;
    }
    const auto children = root->childItems();
    return std::ranges::all_of(children, [](QQuickItem* child) { return transitions_settled(child); });
}

// The middle of `item` once no transition is under way and it keeps its place between two looks,
// a frame drawn before each: where a person would click it.
inline QPoint settled_centre(QQuickWindow& window, QQuickItem* root, const QQuickItem* item, int timeout_ms) {
    QPointF last(-1, -1);
    const auto centre = [&] { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); };
    const auto settled = [&] {
        (void)window.grabWindow();
        return transitions_settled(root) && std::exchange(last, centre()) == centre();
    };
    [&] { QTRY_VERIFY_WITH_TIMEOUT(settled(), timeout_ms); }();
    return centre().toPoint();
}

}  // namespace tembrix::test
