#include "snapshot_hold.hpp"

#include <algorithm>
#include <array>

#include <QJSValue>
#include <QStringList>
#include <QVariantList>

#include "incident_card_logic.hpp"

namespace tembrix::app_ui {
namespace {

QVariant plain(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
}

bool absent(const QVariant& value) {
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool is_map(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

bool is_list(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

bool is_number(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return true;
        default:
            return false;
    }
}

const QString& key_member() {
    static const QString name = QStringLiteral("key");
    return name;
}

// Two records stand for different things when one of their naming members differs. A button
// that ends or relaunches a program names the process it was drawn for (its "instance"); one
// that names another process, or none where it named one, is another button, even under the
// same key: a new copy of the program, or another copy that took the lead, is not the process
// the person aimed at.
// A suggested command and its Copy are one thing: its command names the process its Copy is for,
// and one drawn for another process is another row, kept whole, so that the Copy on screen always
// copies the command the row shows.
bool same_identity(const QVariantMap& shown, const QVariantMap& incoming) {
    static const QStringList names{key_member(), QStringLiteral("id"), QStringLiteral("targetKey")};
    static const QString instance = QStringLiteral("instance");
    static const QString command = QStringLiteral("command");
    static const QString action = QStringLiteral("action");
    const bool same_names = std::ranges::all_of(names, [&](const QString& name) {
        return !shown.contains(name) || !incoming.contains(name) || plain(shown[name]) == plain(incoming[name]);
    });
    const auto same_instance_of = [&](const QVariantMap& one, const QVariantMap& other) {
        return one.contains(instance) == other.contains(instance) && plain(one.value(instance)) == plain(other.value(instance));
    };
    const bool suggested = shown.contains(command) && incoming.contains(command) && is_map(plain(shown.value(action))) &&
                           is_map(plain(incoming.value(action)));
    const bool same_copy =
        !suggested || same_instance_of(plain(shown.value(action)).toMap(), plain(incoming.value(action)).toMap());
    return same_names && same_instance_of(shown, incoming) && same_copy;
}

// Members that pick a layout rather than fill one: the incident's stage decides between the
// focused card with its one-line summary of the other suspects and the card with a card per
// suspect below it, its label goes with it, and the step the card offers is its button.
const std::array<QString, 3>& layout_members() {
    static const std::array<QString, 3> names{QStringLiteral("stage"), QStringLiteral("stageLabel"),
                                             QStringLiteral("nextAction")};
    return names;
}

// The members of a card that measure its program rather than describe its stage: its tiles and
// every line that states a figure of it (footprint, trend, age, CPU, peak, score). They follow
// together, so that the figures on a card all come from one reading of one instance: after a
// Restart the new process's tiles never stand beside the old one's trend or age.
const std::array<QString, 9>& figure_members() {
    static const std::array<QString, 9> names{
        QStringLiteral("primaryMetrics"), QStringLiteral("metricLine"),      QStringLiteral("changeLine"),
        QStringLiteral("causeLine"),      QStringLiteral("impactLine"),      QStringLiteral("contextLines"),
        QStringLiteral("whyLines"),       QStringLiteral("confidenceLabel"), QStringLiteral("memoryLine")};
    return names;
}

bool picks_another_layout(const QVariantMap& shown, const QVariantMap& incoming) {
    return std::ranges::any_of(layout_members(), [&](const QString& name) {
        return shown.contains(name) && incoming.contains(name) && plain(shown[name]) != plain(incoming[name]);
    });
}

// The keys of a list of records, in their order.
QVariantList keys_of(const QVariant& records) {
    QVariantList keys;
    for (const auto& record : plain(records).toList()) keys.push_back(plain(plain(record).toMap().value(key_member())));
    return keys;
}

// The header's scope counts the rows under it ("3 process families · 1 watched"). While the rows
// on screen are not the update's (one gone keeps its place, a new one waits), the scope stays as
// shown with them, so that the header and the rows never tell two counts.
void keep_scope_with_rows(QVariantMap& merged, const QVariantMap& shown, const QVariantMap& incoming) {
    static const QString rows = QStringLiteral("rows");
    static const QString state = QStringLiteral("systemState");
    static const QString scope = QStringLiteral("scopeLabel");
    if (!merged.contains(rows) || !incoming.contains(rows) || keys_of(merged[rows]) == keys_of(incoming[rows])) return;
    QVariantMap merged_state = plain(merged.value(state)).toMap();
    const QVariantMap shown_state = plain(shown.value(state)).toMap();
    if (!merged_state.contains(scope) || !shown_state.contains(scope)) return;
    merged_state.insert(scope, shown_state.value(scope));
    merged.insert(state, merged_state);
}

bool is_figure_member(const QString& name) { return std::ranges::find(figure_members(), name) != figure_members().end(); }

bool has_figures(const QVariantMap& record) {
    return std::ranges::any_of(figure_members(), [&](const QString& name) { return record.contains(name); });
}

bool is_list_of_records(const QVariant& value) {
    return is_list(value) && std::ranges::any_of(value.toList(), [](const QVariant& e) { return is_map(plain(e)); });
}

// `merged` with the figures of `incoming`, all of them from its one reading: tiles in the places
// shown (a gone one blank, a new one waiting), every line and list of lines whole, a line that
// comes or goes included, so that no list is ever part one reading and part another.
QVariantMap with_figures_of(QVariantMap merged, const QVariantMap& shown, const QVariantMap& incoming) {
    for (const auto& name : figure_members()) {
        if (!incoming.contains(name)) {
            merged.remove(name);
            continue;
        }
        const QVariant before = plain(shown.value(name));
        const QVariant after = plain(incoming.value(name));
        const bool records = is_list_of_records(before) && is_list_of_records(after);
        merged.insert(name, records ? in_shown_layout(before, after) : after);
    }
    return merged;
}

// Whether the card drawn from `next` fills the places of the card drawn from `shown`: a row of
// tiles as before and as many fact rows. A record that does not read as a card keeps its places.
bool keeps_card_places(const QVariantMap& shown, const QVariantMap& next) {
    return incident_card_places(shown) == incident_card_places(next);
}

QVariantMap map_in_shown_layout(const QVariantMap& shown, const QVariantMap& incoming) {
    if (!same_identity(shown, incoming)) return shown;
    QVariantMap merged = shown;
    // A card whose stage or offered step changed stays as shown, every text with it: the button
    // and the sentence beside it, the headline and the facts all come from the update that made
    // them.
    const bool same_layout = !picks_another_layout(shown, incoming);
    if (same_layout) {
        for (auto it = incoming.cbegin(); it != incoming.cend(); ++it) {
            if (!is_figure_member(it.key())) merged.insert(it.key(), in_shown_layout(shown.value(it.key()), it.value()));
        }
        keep_scope_with_rows(merged, shown, incoming);
    }
    // The figures of its program follow in any case, but only all together, and only while the
    // card they draw keeps its places: a reading with a fact row more or less waits
    // whole for the pointer to leave, rather than one instance's tiles beside another's lines.
    if (!has_figures(shown) && !has_figures(incoming)) return merged;
    QVariantMap with_figures = with_figures_of(merged, shown, incoming);
    return keeps_card_places(merged, with_figures) ? with_figures : merged;
}

// Records that all carry `member`, each with a value of its own.
bool records_named_by(const QVariantList& list, const QString& member) {
    QVariantList names;
    for (const auto& element : list) {
        const QVariant value = plain(element);
        if (!is_map(value)) return false;
        const QVariant name = plain(value.toMap().value(member));
        if (absent(name) || names.contains(name)) return false;
        names.push_back(name);
    }
    return true;
}

// The member that tells the records of both lists apart: their key, else their label (a metric
// tile, a fact or a step of the card: one of them may come or go, e.g. a peak once the program
// is below it, while the others' figures keep changing). None when neither names every record
// once.
std::optional<QString> naming_member(const QVariantList& shown, const QVariantList& incoming) {
    static const std::array<QString, 2> members{key_member(), QStringLiteral("label")};
    for (const auto& member : members) {
        if (records_named_by(shown, member) && records_named_by(incoming, member)) return member;
    }
    return std::nullopt;
}

QVariant name_of(const QVariant& record, const QString& member) { return plain(plain(record).toMap().value(member)); }

// Both lists name the same records, in any order.
bool same_names(const QVariantList& shown, const QVariantList& incoming, const QString& member) {
    return shown.size() == incoming.size() && std::ranges::all_of(shown, [&](const QVariant& element) {
               const QVariant name = name_of(element, member);
               return std::ranges::any_of(incoming, [&](const QVariant& other) { return name_of(other, member) == name; });
           });
}

// A figure tile: a label and its value, nothing else.
bool is_tile(const QVariant& record) {
    const QVariantMap map = plain(record).toMap();
    return map.contains(QStringLiteral("value")) &&
           std::ranges::all_of(map.keys(), [](const QString& name) { return name == u"label" || name == u"value"; });
}

QVariantList list_in_shown_layout(const QVariantList& shown, const QVariantList& incoming) {
    if (!incoming.isEmpty() && std::ranges::all_of(incoming, [](const QVariant& e) { return is_number(plain(e)); })) {
        return incoming;
    }
    QVariantList merged;
    merged.reserve(shown.size());
    const auto member = shown.isEmpty() || incoming.isEmpty() ? std::nullopt : naming_member(shown, incoming);
    const auto in_place = [&](const QVariant& element) -> std::optional<QVariant> {
        const QVariant name = name_of(element, *member);
        const auto found =
            std::ranges::find_if(incoming, [&](const QVariant& candidate) { return name_of(candidate, *member) == name; });
        return found == incoming.end() ? std::optional<QVariant>() : in_shown_layout(element, *found);
    };
    // Keyed records (rows) each stand for a program of their own: those still listed follow, a
    // gone one keeps its place as it was, a new one waits.
    if (member == key_member()) {
        for (const auto& element : shown) merged.push_back(in_place(element).value_or(element));
        return merged;
    }
    // Records named by their label are parts of one thing (the card's tiles, its steps, a
    // timeline), so the list is never part one update and part another. The same records in
    // the order shown are the update's; tiles of which one comes or goes keep their places with
    // the update's figures, a gone tile blank rather than showing a figure of an earlier reading;
    // any other list that changes its records stays as shown.
    if (member) {
        const bool tiles = std::ranges::all_of(shown, is_tile) && std::ranges::all_of(incoming, is_tile);
        if (!tiles && !same_names(shown, incoming, *member)) return shown;
        for (const auto& element : shown) {
            auto taken = in_place(element);
            if (!taken) {
                QVariantMap blank = plain(element).toMap();
                blank.insert(QStringLiteral("value"), QString());
                taken = blank;
            }
            merged.push_back(*taken);
        }
        return merged;
    }
    // Anything else, lines of text included (a card's reasons, a detail's evidence), is taken
    // whole when it keeps its length and stays as shown whole when it does not: lines taken by
    // place from a list that lost or gained one would show one line twice, or drop one unseen.
    if (shown.size() != incoming.size()) return shown;
    for (qsizetype i = 0; i < shown.size(); ++i) merged.push_back(in_shown_layout(shown[i], incoming[i]));
    return merged;
}

// The members of an answer that grow above the controls a person aims at.
const std::array<QStringList, 1>& growing_members() {
    static const std::array<QStringList, 1> paths{
        QStringList{QStringLiteral("snapshot"), QStringLiteral("selectedDetail"), QStringLiteral("timeline")}};
    return paths;
}

// `incoming` with the member at `path` in the shape of the shown one, while every record on the
// way stands for the same thing on both sides.
QVariantMap with_member_as_shown(QVariantMap incoming, const QVariantMap& shown, QStringList path) {
    const QString name = path.takeFirst();
    if (!incoming.contains(name) || !shown.contains(name)) return incoming;
    if (path.isEmpty()) {
        incoming.insert(name, in_shown_layout(shown.value(name), incoming.value(name)));
        return incoming;
    }
    const QVariant inner_in = plain(incoming.value(name));
    const QVariant inner_shown = plain(shown.value(name));
    if (!is_map(inner_in) || !is_map(inner_shown) || !same_identity(inner_shown.toMap(), inner_in.toMap())) {
        return incoming;
    }
    incoming.insert(name, with_member_as_shown(inner_in.toMap(), inner_shown.toMap(), std::move(path)));
    return incoming;
}

const QString& snapshot_member() {
    static const QString name = QStringLiteral("snapshot");
    return name;
}

// Whether two instances ({pid, startTimeUs}) name the very same process. A start time of 0 (or
// none) knows only the pid, which another process may hold since, so it matches nothing.
bool same_process(const QVariant& one, const QVariant& other) {
    static const QString pid = QStringLiteral("pid");
    static const QString start = QStringLiteral("startTimeUs");
    const QVariantMap a = plain(one).toMap();
    const QVariantMap b = plain(other).toMap();
    bool ok_pid_a = false;
    bool ok_pid_b = false;
    bool ok_start_a = false;
    bool ok_start_b = false;
    const qlonglong pid_a = plain(a.value(pid)).toLongLong(&ok_pid_a);
    const qlonglong pid_b = plain(b.value(pid)).toLongLong(&ok_pid_b);
    const qlonglong start_a = plain(a.value(start)).toLongLong(&ok_start_a);
    const qlonglong start_b = plain(b.value(start)).toLongLong(&ok_start_b);
    return ok_pid_a && ok_pid_b && ok_start_a && ok_start_b && pid_a > 0 && pid_a == pid_b && start_a != 0 &&
           start_a == start_b;
}

// The suggested commands held in the detail whose Copy is for exactly the replaced process take
// the incoming detail's command in their place, command and Copy together: the one at the same
// place with the same Copy id, drawn for the started process. One without such a counterpart
// stays as shown, and its Copy is answered that nothing was copied. Whether any moved.
bool move_commands_to_started_process(QVariantList& commands, const QVariantList& incoming, const QVariant& started,
                                      const QVariant& replaced) {
    static const QString action = QStringLiteral("action");
    static const QString instance = QStringLiteral("instance");
    static const QString id = QStringLiteral("id");
    bool moved = false;
    for (qsizetype i = 0; i < commands.size() && i < incoming.size(); ++i) {
        const QVariantMap held = plain(plain(commands[i]).toMap().value(action)).toMap();
        const QVariantMap next = plain(plain(incoming[i]).toMap().value(action)).toMap();
        if (!same_process(held.value(instance), replaced) || !same_process(next.value(instance), started) ||
            plain(held.value(id)) != plain(next.value(id))) {
            continue;
        }
        commands[i] = plain(incoming[i]);
        moved = true;
    }
    return moved;
}

// The open detail's buttons held for a process that an action of Tembrix ended and started again
// (a Restart or a Wrap & capture; the incoming detail names the process it started as
// `startedInstance` and the one it started it in place of as `replacedInstance`). A button held
// for the ended one would only answer that nothing was done, and the person, who sees the new
// process named, aims at it. So a button held in the detail for exactly the replaced process (pid
// and start time) takes the started one, whatever else stays as shown, and so does each suggested
// command with its Copy (move_commands_to_started_process). Any other change of process stays
// held as everywhere: a button for another copy while a restarted one takes the lead, a copy
// started meanwhile, and the card's button.
QVariantMap with_detail_buttons_on_started_process(QVariantMap value, const QVariantMap& incoming) {
    static const QString detail_member = QStringLiteral("selectedDetail");
    static const QString block_member = QStringLiteral("actBlock");
    static const QString actions_member = QStringLiteral("actions");
    static const QString commands_member = QStringLiteral("nextCommands");
    static const QString started_member = QStringLiteral("startedInstance");
    static const QString replaced_member = QStringLiteral("replacedInstance");
    static const QString instance = QStringLiteral("instance");
    QVariantMap snapshot = plain(value.value(snapshot_member())).toMap();
    QVariantMap detail = plain(snapshot.value(detail_member)).toMap();
    const QVariantMap incoming_detail =
        plain(plain(incoming.value(snapshot_member())).toMap().value(detail_member)).toMap();
    const QVariant started = plain(incoming_detail.value(started_member));
    const QVariant replaced = plain(incoming_detail.value(replaced_member));
    if (detail.isEmpty() || absent(started) || absent(replaced) ||
        plain(detail.value(key_member())) != plain(incoming_detail.value(key_member()))) {
        return value;
    }
    QVariantMap block = plain(detail.value(block_member)).toMap();
    QVariantList buttons = plain(block.value(actions_member)).toList();
    bool moved = false;
    for (auto& element : buttons) {
        QVariantMap button = plain(element).toMap();
        if (!same_process(button.value(instance), replaced)) continue;
        button.insert(instance, started);
        element = button;
        moved = true;
    }
    QVariantList commands = plain(block.value(commands_member)).toList();
    const QVariantList incoming_commands =
        plain(plain(incoming_detail.value(block_member)).toMap().value(commands_member)).toList();
    if (move_commands_to_started_process(commands, incoming_commands, started, replaced)) {
        block.insert(commands_member, commands);
        moved = true;
    }
    if (!moved) return value;
    block.insert(actions_member, buttons);
    detail.insert(block_member, block);
    detail.insert(started_member, started);
    detail.insert(replaced_member, replaced);
    snapshot.insert(detail_member, detail);
    value.insert(snapshot_member(), snapshot);
    return value;
}

}  // namespace

QVariantMap action_answer_in_shown_layout(const QVariantMap& shown, const QVariantMap& incoming) {
    QVariantMap value = in_shown_layout(shown, incoming).toMap();
    if (!incoming.contains(snapshot_member()) || !value.contains(snapshot_member())) return value;
    // A confirmation comes and goes only at a person's request: asking to force quit opens it,
    // confirming or cancelling closes it.
    static const QString confirmation = QStringLiteral("destructiveConfirmation");
    const QVariantMap incoming_snapshot = plain(incoming.value(snapshot_member())).toMap();
    QVariantMap snapshot = plain(value.value(snapshot_member())).toMap();
    if (incoming_snapshot.contains(confirmation)) {
        snapshot.insert(confirmation, incoming_snapshot.value(confirmation));
    } else {
        snapshot.remove(confirmation);
    }
    value.insert(snapshot_member(), snapshot);
    return value;
}

bool opens_or_closes_a_view(const QString& action_id) {
    return action_id == u"select_detail" || action_id == u"inspect" || action_id == u"dismiss_detail";
}

QVariantMap answer_in_shown_layout(const QVariantMap& shown, const QVariantMap& incoming) {
    QVariantMap value = incoming;
    for (const auto& path : growing_members()) value = with_member_as_shown(std::move(value), shown, path);
    return value;
}

QVariant in_shown_layout(const QVariant& shown_value, const QVariant& incoming_value) {
    const QVariant shown = plain(shown_value);
    const QVariant incoming = plain(incoming_value);
    if (absent(shown) != absent(incoming)) return shown;
    if (is_map(shown) && is_map(incoming)) return map_in_shown_layout(shown.toMap(), incoming.toMap());
    if (is_list(shown) && is_list(incoming)) return list_in_shown_layout(shown.toList(), incoming.toList());
    // A record or a list that turns into something else is a change of layout too.
    if (is_map(shown) || is_map(incoming) || is_list(shown) || is_list(incoming)) return shown;
    return incoming;
}

std::optional<QVariantMap> SnapshotHoldState::offer(const QVariantMap& value) {
    const bool answers = std::exchange(answer_coming_, false);
    const bool answers_a_look = answers && std::exchange(look_asked_, false);
    if (shown_ && *shown_ == value) {
        waiting_.reset();
        return std::nullopt;
    }
    // The first value is shown wherever the pointer is: there is nothing to keep in place yet.
    if (!shown_ || !pointer_inside_) {
        waiting_.reset();
        shown_ = value;
        return value;
    }
    QVariantMap next = with_detail_buttons_on_started_process(
        answers_a_look ? answer_in_shown_layout(*shown_, value)
        : answers      ? action_answer_in_shown_layout(*shown_, value)
                       : in_shown_layout(*shown_, value).toMap(),
        value);
    if (next == value) {
        waiting_.reset();
    } else {
        waiting_ = value;
    }
    if (next == *shown_) return std::nullopt;
    shown_ = std::move(next);
    return shown_;
}

std::optional<QVariantMap> SnapshotHoldState::set_pointer_inside(bool inside) {
    pointer_inside_ = inside;
    if (inside) return std::nullopt;
    // Out of the popover nothing is aimed at.
    if (!waiting_) return std::nullopt;
    shown_ = std::move(*waiting_);
    waiting_.reset();
    return shown_;
}

void SnapshotHoldState::user_acted(Request request) {
    if (request == Request::Look) look_asked_ = true;
}

SnapshotHold::SnapshotHold(QObject* parent) : QObject(parent) {}

void SnapshotHold::set_incoming(const QVariantMap& value) {
    incoming_ = value;
    emit incoming_changed();
    const bool was_holding = state_.holding();
    apply(state_.offer(value), was_holding);
}

void SnapshotHold::set_pointer_inside(bool inside) {
    if (inside == state_.pointer_inside()) return;
    const bool was_holding = state_.holding();
    const auto value = state_.set_pointer_inside(inside);
    emit pointer_inside_changed();
    apply(value, was_holding);
}

void SnapshotHold::set_answer_serial(int serial) {
    if (serial == answer_serial_) return;
    answer_serial_ = serial;
    state_.answer_coming();
    emit answer_serial_changed();
}

void SnapshotHold::userActed(const QString& actionId) {
    state_.user_acted(opens_or_closes_a_view(actionId) ? SnapshotHoldState::Request::Look
                                                       : SnapshotHoldState::Request::Action);
}

void SnapshotHold::userAskedToSee() { state_.user_acted(SnapshotHoldState::Request::Look); }

void SnapshotHold::apply(const std::optional<QVariantMap>& value, bool was_holding) {
    if (value) {
        shown_ = *value;
        emit shown_changed();
    }
    if (was_holding != state_.holding()) emit holding_changed();
}

}  // namespace tembrix::app_ui
