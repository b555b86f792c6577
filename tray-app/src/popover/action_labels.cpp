/*
 * Turns an action descriptor held by QML into a short button title or a pending mark, and tells
 * whether that mark is in a given list. The QML methods first rebuild an ActionDescriptor from the
 * variant, then hand it to plain functions, so C++ and QML callers get the same titles.
 */
#include "action_labels.hpp"

#include <QStringList>
#include <QVariantMap>

#include "app/qml_values.hpp"

namespace tembrix::app_ui {

namespace {

// Only the two members the functions read; a partial map from a view still has a title.
ActionDescriptor descriptor_of(const QVariant& value) {
    const QVariant plain = plain_qml_value(value);
    const auto map = plain.toMap();
    ActionDescriptor action;
    action.id = map.value(QStringLiteral("id")).toString().toStdString();
    action.label = map.value(QStringLiteral("label")).toString().toStdString();
    action.target_key = map.value(QStringLiteral("targetKey")).toString().toStdString();
    return action;
}

}  // namespace

std::string action_display_label(const ActionDescriptor& action) {
    if (action.id == "select_detail") return "Inspect";
    if (action.id == "restart") return "Restart";
    // The id alone does not settle this title: the label "Quit Foo" gives "Quit", while a bare
    // "Quit" without the space gives "Recover".
    if (action.id == "recover") return action.label.starts_with("Quit ") ? "Quit" : "Recover";
    if (action.id == "ignore") return "Ignore";
    if (action.id == "request_force_quit") return "Shut Down";
    return action.label;
}

QString PopoverActions::displayLabel(const QVariant& action) {
    return QString::fromStdString(action_display_label(descriptor_of(action)));
}

QString PopoverActions::pendingKey(const QVariant& action) {
    return QString::fromStdString(pending_action_key(descriptor_of(action)));
}

bool PopoverActions::isPending(const QVariant& pendingActions, const QVariant& action) {
    return qml_string_list(pendingActions).contains(pendingKey(action));
}

}  // namespace tembrix::app_ui
