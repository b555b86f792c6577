// The preview page's stylesheet: colour tokens on :root with their dark values inside any
// .theme-dark frame, so one popover markup renders in both appearances.
#include "ui/preview/design_preview.hpp"

namespace tembrix::ui::preview {

namespace {

// A new colour token needs a value in both blocks, or dark frames inherit the light one; --sans
// and --mono are shared this way on purpose. .theme-light has no rule and simply keeps the :root
// values. .theme-wrapper must set color itself: body's colour is already resolved to the light
// ink, and inheriting it would put #13212e instead of #e0e6eb on the dark frame. The tone-,
// severity-, dot-, spark-, conf- and action- classes are spelled out again in the markup's lookup
// tables, so rename both sides together. Rule order counts too: .severity-suspect follows
// .row-primary with equal specificity, so its background wins.
constexpr std::string_view kStylesheet = R"css(:root {
  --page-top: #f5efe3; --page-bottom: #d7e3ef;
  --ink: #13212e; --ink-soft: #4b5a69; --ink-dim: #657585;
  --card: rgba(255, 251, 245, 0.82); --card-border: rgba(19, 33, 46, 0.12);
  --popover: #f8f3ea; --surface: #fffdfa; --surface-strong: #f1e8dc;
  --line: rgba(19, 33, 46, 0.12); --line-strong: rgba(19, 33, 46, 0.2);
  --green: #1d8f61; --green-soft: rgba(29, 143, 97, 0.14);
  --slate: #4b6f94; --slate-soft: rgba(75, 111, 148, 0.14);
  --amber: #b06a14; --amber-soft: rgba(176, 106, 20, 0.14);
  --red: #bb4a3f; --red-soft: rgba(187, 74, 63, 0.14);
  --shadow: 0 28px 80px rgba(21, 35, 49, 0.18);
  --row-bg: rgba(255, 255, 255, 0.72); --btn-bg: rgba(255, 255, 255, 0.78);
  --filter-bg: rgba(255, 255, 255, 0.52); --header-grad-end: rgba(255, 253, 250, 0.9);
  --sans: "SF Pro Display", "Avenir Next", "Helvetica Neue", sans-serif;
  --mono: "SF Mono", "Menlo", monospace;
}
.theme-dark {
  --page-top: #15181c; --page-bottom: #090a0c;
  --ink: #e0e6eb; --ink-soft: #aab3bc; --ink-dim: #8b949e;
  --card: rgba(22, 25, 29, 0.82); --card-border: rgba(255, 255, 255, 0.12);
  --popover: #21252b; --surface: #2b3038; --surface-strong: #363d47;
  --line: rgba(255, 255, 255, 0.1); --line-strong: rgba(255, 255, 255, 0.2);
  --green: #3fb950; --green-soft: rgba(63, 185, 80, 0.2);
  --slate: #58a6ff; --slate-soft: rgba(88, 166, 255, 0.2);
  --amber: #d29922; --amber-soft: rgba(210, 153, 34, 0.2);
  --red: #f85149; --red-soft: rgba(248, 81, 73, 0.2);
  --shadow: 0 28px 80px rgba(0, 0, 0, 0.6);
  --row-bg: rgba(255, 255, 255, 0.04); --btn-bg: rgba(255, 255, 255, 0.08);
  --filter-bg: rgba(255, 255, 255, 0.02); --header-grad-end: rgba(255, 253, 250, 0.02);
}
* { box-sizing: border-box; }
body {
  margin: 0; padding: 40px; font-family: var(--sans); color: var(--ink);
  background: radial-gradient(circle at top left, rgba(255, 255, 255, 0.7), transparent 40%),
              linear-gradient(160deg, var(--page-top), var(--page-bottom));
  min-height: 100vh;
}
code { font-family: var(--mono); font-size: 0.92em; }
.page { max-width: 1440px; margin: 0 auto; }
.hero { display: flex; gap: 28px; justify-content: space-between; align-items: flex-end; margin-bottom: 36px; }
.eyebrow { text-transform: uppercase; letter-spacing: 0.12em; font-size: 12px; color: var(--ink-dim); }
.hero h1 { font-size: 34px; margin: 8px 0 12px; }
.subtitle { color: var(--ink-soft); max-width: 720px; line-height: 1.5; }
.hero-meta { display: flex; gap: 16px; }
.meta-card { background: var(--card); border: 1px solid var(--card-border); border-radius: 16px; padding: 14px 18px; max-width: 280px; }
.meta-label { margin: 0 0 6px; font-size: 11px; text-transform: uppercase; letter-spacing: 0.1em; color: var(--ink-dim); }
.meta-copy { margin: 0; font-size: 13px; color: var(--ink-soft); line-height: 1.45; }
.grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(520px, 1fr)); gap: 28px; }
.case { background: var(--card); border: 1px solid var(--card-border); border-radius: 24px; padding: 22px; box-shadow: var(--shadow); }
.case-copy h2 { margin: 0 0 4px; font-size: 20px; }
.case-copy p { margin: 0 0 16px; color: var(--ink-soft); font-size: 13px; }
.case-previews { display: flex; flex-wrap: wrap; gap: 18px; }
.theme-wrapper { min-width: 432px; flex: 1; color: var(--ink); border-radius: 18px; padding: 12px;
  background: linear-gradient(160deg, var(--page-top), var(--page-bottom)); }
.theme-label { font-size: 11px; text-transform: uppercase; letter-spacing: 0.1em; color: var(--ink-dim); margin-bottom: 8px; }
.popover-shell { width: 432px; }
.mac-menu-bar { display: flex; justify-content: space-between; align-items: center; font-size: 12px; padding: 4px 10px;
  background: var(--filter-bg); border-radius: 8px; margin-bottom: 8px; }
.mac-menus span { display: inline-block; width: 12px; height: 12px; border-radius: 3px; background: var(--ink); }
.mac-status { display: flex; gap: 10px; align-items: center; }
.status-item { display: flex; align-items: center; font-weight: 600; }
.status-item svg { width: 14px; height: 14px; }
.popover { width: 432px; min-height: 580px; background: var(--popover); border: 1px solid var(--line);
  border-radius: 16px; padding: 14px; box-shadow: var(--shadow);
  background-image: linear-gradient(180deg, var(--surface), var(--header-grad-end) 90px, var(--popover) 160px); }
.status-strip { display: flex; justify-content: space-between; align-items: center; }
.status-label { font-size: 12px; text-transform: uppercase; letter-spacing: 0.08em; color: var(--ink-dim); }
.tone-badge { display: inline-flex; align-items: center; gap: 6px; font-size: 12px; font-weight: 600;
  padding: 3px 10px; border-radius: 999px; }
.tone-badge::before { content: ""; width: 8px; height: 8px; border-radius: 50%; background: currentColor; }
.tone-normal { color: var(--green); background: var(--green-soft); }
.tone-watch { color: var(--slate); background: var(--slate-soft); }
.tone-suspect { color: var(--amber); background: var(--amber-soft); }
.tone-critical { color: var(--red); background: var(--red-soft); }
.summary-strip { margin: 10px 0 12px; font-size: 13px; color: var(--ink-soft); }
.glance-row { padding: 8px 10px; border-bottom: 1px solid var(--line); }
.glance-row.row-primary { background: var(--row-bg); border: 1px solid var(--line); border-radius: 12px; padding: 12px; }
.glance-row.severity-suspect { background: var(--amber-soft); }
.glance-row.severity-critical { background: var(--red-soft); border: 1px solid var(--red); }
.severity-critical .glance-title, .severity-critical .glance-rate { color: var(--red); }
.severity-critical .glance-rate { font-weight: 700; }
.glance-row-top { display: flex; justify-content: space-between; align-items: center; gap: 8px; }
.glance-left, .glance-right { display: flex; align-items: center; gap: 8px; }
.glance-title { font-size: 15px; font-weight: 600; }
.glance-rate { font-family: var(--mono); font-size: 12px; color: var(--ink-soft); }
.severity-dot { width: 8px; height: 8px; border-radius: 50%; display: inline-block; }
.dot-critical { background: var(--red); animation: pulse 1.5s ease-in-out infinite; }
.dot-suspect { background: var(--amber); }
.dot-watch { background: var(--slate); opacity: 0.6; }
@keyframes pulse { 0% { opacity: 1; } 50% { opacity: 0.4; } 100% { opacity: 1; } }
.sparkline { width: 88px; height: 32px; }
.spark-critical { color: var(--red); }
.spark-suspect { color: var(--amber); }
.spark-watch { color: var(--slate); }
.spark-normal { color: var(--ink-dim); }
.glance-confidence { font-size: 11px; padding: 2px 8px; border-radius: 999px; }
.conf-critical { color: #ffffff; background: var(--red); }
.conf-suspect { color: var(--amber); background: var(--amber-soft); }
.conf-watch { color: var(--slate); background: var(--slate-soft); }
.row-expand { font-size: 12px; color: var(--ink-soft); margin-top: 6px; }
.row-actions { display: flex; gap: 8px; margin-top: 8px; }
.act-btn { font: inherit; font-size: 12px; border-radius: 8px; padding: 5px 10px; border: 1px solid var(--line); cursor: pointer; }
.action-primary { color: #ffffff; background: var(--green); }
.action-primary:hover { background: #1a7e56; }
.theme-dark .action-primary { background: #238636; }
.theme-dark .action-primary:hover { background: #2ea043; }
.action-warning { color: var(--amber); background: var(--amber-soft); }
.action-destructive { color: var(--red); background: var(--red-soft); }
.action-secondary { color: var(--ink-soft); background: var(--btn-bg); }
.glance-row:not(.row-primary) .act-btn { padding: 0; border: none; background: none; }
.glance-row:not(.row-primary) .action-primary { color: var(--green); }
.confirm-strip { color: var(--red); font-size: 12px; margin-top: 8px; }
.glance-more { font-size: 12px; color: var(--ink-dim); padding: 8px 10px; }
.detail-cards { display: grid; gap: 10px; margin-top: 12px; }
.card { background: var(--surface); border: 1px solid var(--line); border-radius: 12px; padding: 12px; }
.card-label { font-size: 11px; text-transform: uppercase; letter-spacing: 0.08em; color: var(--ink-dim); }
.card-score { font-size: 28px; font-weight: 700; }
.card-verdict { font-weight: 600; }
.card-explanation, .card-reason { font-size: 12px; color: var(--ink-soft); margin-top: 4px; }
.card-actions { display: flex; flex-wrap: wrap; gap: 8px; margin-top: 8px; }
.diagnostics-toggle { cursor: pointer; color: var(--ink-dim); font-size: 12px; }
.diagnostics-toggle:hover { color: var(--ink); }
.diagnostics-body { background: var(--surface); border-radius: 10px; padding: 10px; margin-top: 6px; }
.metric { display: flex; justify-content: space-between; font-size: 12px; }
.line { font-size: 12px; color: var(--ink-soft); }
.footprint { font-family: var(--mono); font-size: 12px; }
.footer { margin-top: 14px; padding-top: 10px; border-top: 1px solid var(--line-strong); }
.meta { font-size: 11px; color: var(--ink-dim); }
.footer-actions { display: flex; gap: 6px; margin-top: 8px; }
.footer-button { font: inherit; font-size: 12px; border: 1px solid var(--line); border-radius: 8px; padding: 4px 8px;
  background: var(--btn-bg); color: var(--ink-soft); }
@media (max-width: 640px) {
  body { padding: 18px; }
  .grid { grid-template-columns: 1fr; }
  .hero { flex-direction: column; align-items: flex-start; }
  .theme-wrapper { min-width: 0; }
  .popover-shell, .popover { width: 100%; }
}
)css";

}  // namespace

// Returns a view of a constant with static storage, so nothing is copied and the view stays valid
// for the whole run. render_page puts the text unescaped into a style element, so it must never
// contain a closing style tag, not even in a CSS comment. Its final newline places the page's own
// closing tag on a new line. In the raw literal above, quotes and parentheses need no escaping;
// only a closing parenthesis followed by css and a double quote would end it early.
std::string_view preview_stylesheet() { return kStylesheet; }

}  // namespace tembrix::ui::preview
