/*
 * Serves the operator's web console: three fixed texts (page, style sheet, script) and the JSON
 * calls under /console/api/ that the script makes. page() hands out the texts without a token,
 * since the login form has to load before one can be typed; api() checks the bearer token first,
 * then picks a branch by path and by whether the method is POST. Reads gather rows from the
 * storage, the admin store and the run checks; remove and restore change the admin store and then
 * call boardsChanged_. Every reply is built by consoleReply, so all carry the same headers.
 */
#include "server/console.h"

#include <openssl/crypto.h>

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include "server/log.h"
#include "server/records.h"

namespace driftace::server {
namespace {

using Json = nlohmann::json;

// The page puts every value in with textContent or as SVG attributes, never as markup; the policy
// below also refuses inline script and anything from another origin.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// The ids are the contract with kScript, which finds each element by id; renaming one here breaks
// the script there. Script and style come from their own paths because kPolicy refuses inline
// ones. The main part starts hidden and loadAll shows it once the overview call has succeeded. The
// tables' empty-state rows span a fixed number of columns set in the script (refusals 5, search 7,
// board 6, runs 7), so a column added here needs the same change there. form-action 'none' blocks
// ordinary form posts, which is why the script handles each submit itself.
constexpr const char* kHtml = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>driftace-server console</title>
<link rel="stylesheet" href="/console/console.css">
<script src="/console/console.js" defer></script>
</head>
<body>
<header><h1>driftace-server</h1><span id="status"></span><button id="logout" hidden>Log out</button></header>
<section id="login-panel">
  <form id="login">
    <label for="token">Admin token</label>
    <input id="token" type="password" autocomplete="current-password" required>
    <button type="submit">Log in</button>
    <p id="login-error" class="error"></p>
  </form>
</section>
<main id="main" hidden>
  <section>
    <h2>Records per day (last 30 days)</h2>
    <div id="legend" class="legend"></div>
    <svg id="daily-chart" width="760" height="220" role="img" aria-label="records per day"></svg>
    <p id="totals"></p>
  </section>
  <section>
    <h2>Active installs by version (sessions in the last 7 days)</h2>
    <table><thead><tr><th>Version</th><th>Installs</th></tr></thead><tbody id="versions"></tbody></table>
  </section>
  <section>
    <h2>Refusals by reason</h2>
    <table>
      <thead><tr><th>Reason</th><th>Today</th><th>Yesterday</th><th>Last 7 days</th><th>Last 30 days</th></tr></thead>
      <tbody id="refusals"></tbody>
    </table>
  </section>
  <section>
    <h2>Find scores</h2>
    <form id="search-form">
      <input id="search-text" type="search" placeholder="Name, or an install's uid" maxlength="200" required>
      <button type="submit">Find</button>
    </form>
    <table>
      <thead><tr><th>Name</th><th>Score</th><th>Game</th><th>Mode</th><th>Install</th><th>Time (UTC)</th><th></th></tr></thead>
      <tbody id="search-rows"></tbody>
    </table>
  </section>
  <section>
    <h2>Boards</h2>
    <form id="board-form">
      <select id="board-game"></select>
      <select id="board-mode"></select>
      <select id="board-type"><option value="w">This week</option><option value="a">All time</option></select>
      <button type="submit">Show</button>
    </form>
    <table>
      <thead><tr><th>Rank</th><th>Name</th><th>Score</th><th>Install</th><th>Time (UTC)</th><th></th></tr></thead>
      <tbody id="board-rows"></tbody>
    </table>
  </section>
  <section>
    <h2>Removals</h2>
    <table>
      <thead><tr><th>When (UTC)</th><th>What</th><th>Target</th><th>Note</th><th>State</th><th></th></tr></thead>
      <tbody id="removals"></tbody>
    </table>
  </section>
  <section>
    <h2>Runs that do not rank</h2>
    <table>
      <thead><tr><th>Posted (UTC)</th><th>Board</th><th>Install</th><th>Name</th><th>Score</th><th>State</th><th>Reason</th></tr></thead>
      <tbody id="runs"></tbody>
    </table>
  </section>
</main>
</body>
</html>
)html";

// The classes num, error, removed and danger are put on elements by kScript, so they have to keep
// the same names in both texts. The legend's colours are not here: the script sets them through
// the style object, which the style-src rule does not block, from the same KINDS table that
// colours the chart's lines.
constexpr const char* kCss = R"css(body { font: 14px/1.4 sans-serif; margin: 0 1.5em 2em; color: #222; }
header { display: flex; align-items: center; gap: 1em; border-bottom: 1px solid #ccc; }
h1 { font-size: 1.3em; } h2 { font-size: 1.1em; margin-top: 1.6em; }
table { border-collapse: collapse; } td, th { padding: 2px 8px; border-bottom: 1px solid #eee; text-align: left; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
#search-text { width: 24em; }
.error { color: #b00; } .legend span { margin-right: 1em; } .removed { color: #888; }
button.danger { color: #b00; } code { font-size: 12px; } td { white-space: nowrap; }
)css";

// Server calls go through call(), which adds the token and, on a 401, logs out and throws.
// logout() empties token, so the login handler's catch stays quiet then and leaves the message
// under the form in place. The token is stored only after loadAll succeeds, and a reload of the
// tab picks it up again. In the chart, max starts at 1 so that an empty month does not divide by
// zero; with max 10, a count of 5 lies at y = 8 + 188 * 0.5 = 102. Days are UTC day numbers, as in
// the overview call.
constexpr const char* kScript = R"js("use strict";
// The operator's console. The token stays in this tab's session storage and travels only in the
// Authorization header. Every value from the server goes in as text, never as markup.
(function () {
  const $ = (id) => document.getElementById(id);
  const KINDS = [["install", "Installs", "#1f77b4"], ["session", "Sessions", "#2ca02c"],
                 ["update", "Updates", "#ff7f0e"], ["ad_session", "Ad sessions", "#9467bd"]];
  let token = sessionStorage.getItem("driftace-admin-token") || "";

  function el(tag, text, cls) {
    const e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (cls) e.className = cls;
    return e;
  }
  function svg(tag, attrs, text) {
    const e = document.createElementNS("http://www.w3.org/2000/svg", tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
    if (text !== undefined) e.textContent = String(text);
    return e;
  }
  function dayText(day) { return new Date(day * 86400000).toISOString().slice(0, 10); }
  function timeText(t) { return new Date(t * 1000).toISOString().replace("T", " ").slice(0, 19); }

  async function call(path, body) {
    const init = { headers: { "Authorization": "Bearer " + token }, cache: "no-store" };
    if (body !== undefined) {
      init.method = "POST";
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const res = await fetch(path, init);
    if (res.status === 401) { logout("The token was not accepted."); throw new Error("unauthorized"); }
    const data = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(data.error || ("HTTP " + res.status));
    return data;
  }

  function logout(message) {
    token = "";
    sessionStorage.removeItem("driftace-admin-token");
    $("main").hidden = true;
    $("logout").hidden = true;
    $("login-panel").hidden = false;
    $("login-error").textContent = message || "";
  }

  function status(text, error) {
    $("status").textContent = text;
    $("status").className = error ? "error" : "";
  }

  function drawDaily(days) {
    const chart = $("daily-chart");
    chart.replaceChildren();
    const legend = $("legend");
    legend.replaceChildren();
    for (const [, label, colour] of KINDS) {
      const s = el("span", "\u25A0 " + label);
      s.style.color = colour;
      legend.append(s);
    }
    const W = 760, H = 220, L = 40, B = 24, T = 8;
    const today = Math.floor(Date.now() / 86400000);
    const first = today - 29;
    const byDay = new Map(days.map((d) => [d.day, d]));
    let max = 1;
    for (const d of days) for (const [k] of KINDS) max = Math.max(max, d[k] || 0);
    const x = (i) => L + (i * (W - L - 10)) / 29;
    const y = (v) => T + (H - T - B) * (1 - v / max);
    chart.append(svg("line", { x1: L, y1: y(0), x2: W - 10, y2: y(0), stroke: "#999" }));
    chart.append(svg("text", { x: 2, y: y(max) + 10, "font-size": 11 }, max));
    chart.append(svg("text", { x: 2, y: y(0), "font-size": 11 }, 0));
    for (let i = 1; i < 30; i += 7) chart.append(svg("text", { x: x(i) - 30, y: H - 6, "font-size": 11 }, dayText(first + i)));
    for (const [k, label, colour] of KINDS) {
      const points = [];
      for (let i = 0; i < 30; ++i) points.push(x(i) + "," + y((byDay.get(first + i) || {})[k] || 0));
      const line = svg("polyline", { points: points.join(" "), fill: "none", stroke: colour, "stroke-width": 2 });
      line.append(svg("title", {}, label));
      chart.append(line);
    }
  }

  function drawVersions(versions) {
    const body = $("versions");
    body.replaceChildren();
    for (const v of versions) {
      const tr = el("tr");
      tr.append(el("td", v.version === "" ? "(none)" : v.version), el("td", v.installs, "num"));
      body.append(tr);
    }
  }

  // One row a reason (there are a few dozen), the most frequent first: fits any width.
  function drawRefusals(refusals) {
    const today = Math.floor(Date.now() / 86400000);
    const sums = new Map();
    for (const r of refusals) {
      if (!sums.has(r.reason)) sums.set(r.reason, [0, 0, 0, 0]);
      const s = sums.get(r.reason);
      if (r.day === today) s[0] += r.count;
      if (r.day === today - 1) s[1] += r.count;
      if (r.day > today - 7) s[2] += r.count;
      s[3] += r.count;
    }
    const body = $("refusals");
    body.replaceChildren();
    for (const [reason, s] of [...sums.entries()].sort((a, b) => b[1][3] - a[1][3] || a[0].localeCompare(b[0]))) {
      const tr = el("tr");
      tr.append(el("td", reason));
      for (const n of s) tr.append(el("td", n, "num"));
      body.append(tr);
    }
    if (sums.size === 0) {
      const tr = el("tr");
      const td = el("td", "No refusals in the last 30 days.");
      td.colSpan = 5;
      tr.append(td);
      body.append(tr);
    }
  }

  function scoreActions(row) {
    const actions = el("td");
    const one = el("button", "Remove score", "danger");
    one.addEventListener("click", () => remove({ kind: "score", game: Number(row.game), mode: Number(row.mode),
                                                 install: row.install, name: row.name, value: row.value,
                                                 time: row.time }, "this score"));
    const byInstall = el("button", "Remove install", "danger");
    byInstall.addEventListener("click", () => remove({ kind: "install", target: row.install }, "every score of this install"));
    const byName = el("button", "Remove name", "danger");
    byName.addEventListener("click", () => remove({ kind: "name", target: row.name }, "every score of this name"));
    actions.append(one, byInstall, byName);
    return actions;
  }

  async function search() {
    const text = $("search-text").value.trim();
    if (!text) return;
    const data = await call("/console/api/search?q=" + encodeURIComponent(text));
    const body = $("search-rows");
    body.replaceChildren();
    for (const row of data.scores) {
      const tr = el("tr");
      const install = el("td");
      install.append(el("code", row.install));
      tr.append(el("td", row.name), el("td", row.value, "num"), el("td", row.game, "num"), el("td", row.mode, "num"),
                install, el("td", timeText(row.time)), scoreActions(row));
      body.append(tr);
    }
    if (data.scores.length === 0) {
      const tr = el("tr");
      const td = el("td", "No stored score of that name or install.");
      td.colSpan = 7;
      tr.append(td);
      body.append(tr);
    }
  }

  let games = [];
  function fillBoardChoices() {
    const game = $("board-game"), mode = $("board-mode");
    if (game.options.length === 0) {
      for (const g of games) game.append(new Option("Game " + g.game, g.game));
    }
    const chosen = games.find((g) => String(g.game) === game.value) || games[0];
    mode.replaceChildren();
    if (chosen) for (const m of chosen.modes) mode.append(new Option("Mode " + m, m));
  }

  async function remove(body, what) {
    const note = window.prompt("Remove " + what + " from the boards. Note for the audit log:", "");
    if (note === null) return;
    body.note = note;
    try {
      await call("/console/api/remove", body);
      status("Removed " + what + ".");
      await Promise.all([loadBoard(), loadRemovals()]);
      if ($("search-text").value.trim()) await search();
    } catch (e) { status(e.message, true); }
  }

  async function loadBoard() {
    const g = $("board-game").value, m = $("board-mode").value, t = $("board-type").value;
    if (!g || !m) return;
    const data = await call("/console/api/board?t=" + encodeURIComponent(t) + "&g=" + encodeURIComponent(g) +
                            "&m=" + encodeURIComponent(m));
    const body = $("board-rows");
    body.replaceChildren();
    for (const row of data.rows) {
      const tr = el("tr");
      const install = el("td");
      install.append(el("code", row.install));
      const actions = scoreActions(Object.assign({ game: g, mode: m }, row));
      tr.append(el("td", row.rank, "num"), el("td", row.name), el("td", row.value, "num"), install,
                el("td", timeText(row.time)), actions);
      body.append(tr);
    }
    if (data.rows.length === 0) {
      const tr = el("tr");
      const td = el("td", "No scores on this board.");
      td.colSpan = 6;
      tr.append(td);
      body.append(tr);
    }
  }

  async function loadRemovals() {
    const data = await call("/console/api/removals");
    const body = $("removals");
    body.replaceChildren();
    for (const r of data.removals) {
      const tr = el("tr", null, r.restored ? "removed" : "");
      const what = r.kind === "score" ? "score (game " + r.game + ", mode " + r.mode + ")" : "all scores of the " + r.kind;
      const target = el("td");
      if (r.kind === "score" && r.name !== undefined) {
        // The name and score the board showed; the stored key stays at hand as the cell's title.
        target.append(el("span", r.name + " \u2014 " + r.value));
        target.title = r.target;
      } else {
        target.append(el("code", r.target));
      }
      const action = el("td");
      if (!r.restored) {
        const b = el("button", "Restore");
        b.addEventListener("click", async () => {
          try {
            await call("/console/api/restore", { id: r.id });
            status("Restored.");
            await Promise.all([loadBoard(), loadRemovals()]);
          } catch (e) { status(e.message, true); }
        });
        action.append(b);
      }
      tr.append(el("td", timeText(r.removed)), el("td", what), target, el("td", r.note),
                el("td", r.restored ? "restored " + timeText(r.restored) : "off the boards"), action);
      body.append(tr);
    }
  }

  async function loadRuns() {
    const data = await call("/console/api/runs");
    const body = $("runs");
    body.replaceChildren();
    for (const r of data.runs) {
      const install = el("td");
      install.append(el("code", r.install));
      const tr = el("tr");
      tr.append(el("td", timeText(r.time)), el("td", "game " + r.game + ", mode " + r.mode), install,
                el("td", r.name), el("td", String(r.value)), el("td", r.state), el("td", r.reason));
      body.append(tr);
    }
    if (!data.runs.length) {
      const tr = el("tr");
      const td = el("td", data.checking ? "Every checked run ranks." : "Runs are not checked.");
      td.colSpan = 7;
      tr.append(td);
      body.append(tr);
    }
  }

  async function loadAll() {
    const data = await call("/console/api/overview");
    $("login-panel").hidden = true;
    $("main").hidden = false;
    $("logout").hidden = false;
    drawDaily(data.days);
    drawVersions(data.versions);
    drawRefusals(data.refusals);
    const c = data.counts;
    $("totals").textContent = "Stored: " + c.installs + " installs, " + c.sessions + " sessions, " + c.updates +
      " updates, " + c.ad_sessions + " ad sessions, " + c.scores + " scores; " + c.refused + " requests refused.";
    games = data.games;
    fillBoardChoices();
    await Promise.all([loadBoard(), loadRemovals(), loadRuns()]);
    status("Up to date at " + new Date().toISOString().slice(11, 19) + " UTC.");
  }

  document.addEventListener("DOMContentLoaded", () => {
    $("login").addEventListener("submit", async (ev) => {
      ev.preventDefault();
      token = $("token").value;
      $("token").value = "";
      try {
        await loadAll();
        sessionStorage.setItem("driftace-admin-token", token);
      } catch (e) { if (token) status(e.message, true); }
    });
    $("logout").addEventListener("click", () => logout(""));
    $("board-game").addEventListener("change", () => { fillBoardChoices(); loadBoard().catch((e) => status(e.message, true)); });
    $("board-form").addEventListener("submit", (ev) => { ev.preventDefault(); loadBoard().catch((e) => status(e.message, true)); });
    $("search-form").addEventListener("submit", (ev) => { ev.preventDefault(); search().catch((e) => status(e.message, true)); });
    if (token) loadAll().catch((e) => status(e.message, true));
  });
})();
)js";

// An empty configured token matches nothing, so without an admin token in the settings each API
// call gets a 401. The scheme is compared exactly: "bearer x", or a header with no space after the
// scheme, is refused.
bool consoleTokenMatches(std::string_view header, const std::string& token) {
    constexpr std::string_view prefix = "Bearer ";
    if (token.empty() || !header.starts_with(prefix)) return false;
    const std::string_view given = header.substr(prefix.size());
    // The lengths must be equal before the comparison, which reads token.size() bytes from both
    // sides. CRYPTO_memcmp then takes a time that does not depend on where the first difference
    // lies, unlike ==.
    if (given.size() != token.size()) return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The single place where the console's replies get their headers. A reply built without it would
// lack the policy that the page's handling of scripts and styles relies on.
HttpResponse consoleReply(int status, std::string type, std::string body) {
    HttpResponse r;
    r.status = status;
    r.contentType = std::move(type);
    r.body = std::move(body);
    // nosniff holds the browser to the content type given, which matters for the script and the
    // style sheet. no-store keeps names, installs and scores out of the browser's cache, and also
    // means that a restarted server's page and script are fetched anew together, not mixed with
    // older copies.
    r.headers = {{"Content-Security-Policy", kPolicy},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Cache-Control", "no-store"},
                 {"Referrer-Policy", "no-referrer"}};
    return r;
}

HttpResponse jsonReply(int status, const Json& body) {
    return consoleReply(status, "application/json",
                        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The key "error" is what the script's call() reads to show the message; without it the operator
// sees just "HTTP 400" or the like.
HttpResponse jsonError(int status, const std::string& message) { return jsonReply(status, Json{{"error", message}}); }

// Query parameters of the console's own requests: plain "k=v" pairs of digits and letters.
std::map<std::string, std::string> consoleQuery(std::string_view query) {
    // For "t=w&g=1&m=2" the loop takes "t=w", then "g=1", then "m=2", each time moving query past
    // the '&'. An empty query gives an empty map. A key given twice keeps its last value, since
    // the assignment overwrites the earlier one.
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // piece was taken before query moves on; both are views into the caller's text, so nothing
        // is copied until the pair is stored. Without an '&' the rest becomes empty, which ends
        // the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t eq = piece.find('=');
        // The first '=' splits the pair, so "a=b=c" gives "a" the value "b=c". A piece without '='
        // is dropped, while "a=" stores an empty value.
        if (eq != std::string_view::npos) out[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    return out;
}

std::optional<int32_t> smallNumber(const std::string& text) {
    // Nine digits reach at most 999999999, below the int32_t maximum of 2147483647, so the sum
    // below cannot overflow and needs no check of its own. Empty text is refused here, or it would
    // pass the loop and count as 0.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "42" goes 0, 4, 4 * 10 + 2 = 42. A sign or a space has already been refused above, so
        // the result is not negative; leading zeros are accepted, "007" being 7.
        v = v * 10 + (c - '0');
    }
    return v;
}

// The form in which the script gets a removal, both in the list and in the reply to a remove call.
// The script sends "id" back unchanged to restore it.
Json removalJson(const Removal& r) {
    Json j = {
        {"id", r.id},     {"kind", removalKindName(r.kind)}, {"target", r.target}, {"game", r.game}, {"mode", r.mode},
        {"note", r.note}, {"removed", r.removedTime}};
    // The key is present in both cases: null while the removal stands, which makes the script draw
    // a Restore button, or the time it was undone. Both arms are wrapped in Json because the
    // conditional operator needs one common type.
    j["restored"] = r.restoredTime ? Json(*r.restoredTime) : Json(nullptr);
    // Name and value go in together or not at all. The script tests for the name and, when it is
    // missing, shows the stored target instead.
    if (r.scoreValue) {
        j["name"] = r.scoreName;
        j["value"] = *r.scoreValue;
    }
    return j;
}

}  // namespace

// clock_ must give seconds since the Unix epoch, as api() divides it by 86400 to get day numbers.
// api() calls the three functions directly on the thread that serves the request: clock_ once per
// accepted request, refusedTotal_ for the overview, and boardsChanged_ after a removal or a
// restore. runChecks_ is not set here, and api() copes with it being null.
Console::Console(const ServerSettings& settings, Storage& storage, AdminStore& admin, std::function<double()> clock,
                 std::function<void()> boardsChanged, std::function<int64_t()> refusedTotal)
    : settings_(settings),
      storage_(storage),
      admin_(admin),
      clock_(std::move(clock)),
      boardsChanged_(std::move(boardsChanged)),
      refusedTotal_(std::move(refusedTotal)) {}

// Matches whole paths and does not look at the method. The stylesheet and script links in kHtml
// are absolute, so the page works the same with and without the trailing slash.
HttpResponse Console::page(const std::string& path) const {
    if (path == "/console" || path == "/console/") return consoleReply(200, "text/html; charset=utf-8", kHtml);
    if (path == "/console/console.js") return consoleReply(200, "text/javascript; charset=utf-8", kScript);
    if (path == "/console/console.css") return consoleReply(200, "text/css; charset=utf-8", kCss);
    return consoleReply(404, "text/plain; charset=utf-8", "not found\n");
}

// The token is checked before the path, so a caller without it gets the same 401 for a call that
// exists and one that does not. path must come without the query string, as it is compared whole.
HttpResponse Console::api(const std::string& path, const std::string& query, const HttpRequest& request) {
    if (!consoleTokenMatches(request.authorization, settings_.adminToken)) {
        return jsonError(401, "a valid bearer token is needed");
    }
    // Any method other than POST counts as a read. A POST to a reading call, or a GET to remove or
    // restore, matches no branch and ends in the 404 at the bottom.
    const bool post = request.method == "POST";
    // Read once, so that the day limits, the board's week and the stored removal time of one
    // request all come from the same moment.
    const double now = clock_();
    // Covers all branches, so a storage failure in the middle of a list gives a 503 and not half a
    // list: the reply is built after the rows are collected.
    try {
        if (path == "/console/api/overview" && !post) {
            // The UTC day number: 1000000 seconds is 11.57 days, so day 11. Counting from today -
            // 29 gives 30 days with today included, the same span the script's chart draws.
            const int64_t today = static_cast<int64_t>(std::floor(now / 86400.0));
            // Counts come one per day and kind and are merged here into one object per day; the
            // map also puts the days in ascending order. The kind names become JSON keys, which
            // the script's KINDS table has to match. A day or kind without a count is left out,
            // and the script draws it as 0.
            std::map<int64_t, Json> days;
            for (const auto& d : admin_.trackingPerDay(today - 29)) {
                Json& day = days[d.day];
                day["day"] = d.day;
                day[std::string(trackingKindName(d.kind))] = d.count;
            }
            Json j;
            j["days"] = Json::array();
            for (auto& [day, entry] : days) j["days"].push_back(std::move(entry));
            j["versions"] = Json::array();
            // A sliding window of 604800 seconds back from now, not seven whole days as in the
            // refusals table, so the two do not start at the same moment.
            for (const auto& v : admin_.activeInstallsByVersion(now - 7 * 86400.0)) {
                j["versions"].push_back({{"version", v.version}, {"installs", v.installs}});
            }
            j["refusals"] = Json::array();
            for (const auto& r : admin_.refusals(today - 29)) {
                // The script adds each row it gets to its "Last 30 days" column without looking at
                // the day, so an older row let through here would be counted there.
                if (r.day >= today - 29)
                    j["refusals"].push_back({{"day", r.day}, {"reason", r.reason}, {"count", r.count}});
            }
            j["games"] = Json::array();
            for (const auto& app : settings_.apps) {
                // One entry per game, each with its app's full list of modes: an app with games 1
                // and 2 gives two entries. The script fills its two board selectors from them, the
                // modes following the chosen game.
                for (int32_t g : app.games) j["games"].push_back({{"game", g}, {"modes", app.modes}});
            }
            const StorageCounts c = storage_.counts();
            j["counts"] = {{"installs", c.installs}, {"sessions", c.sessions},      {"updates", c.updates},
                           {"scores", c.scores},     {"ad_sessions", c.adSessions}, {"refused", refusedTotal_()}};
            return jsonReply(200, j);
        }
        if (path == "/console/api/board" && !post) {
            // q is not const because operator[] adds an empty string for a missing key. That is
            // enough here: smallNumber refuses "", and an empty t is neither "w" nor "a", so a
            // missing parameter ends in the 400 as a malformed one does.
            auto q = consoleQuery(query);
            const auto game = smallNumber(q["g"]);
            const auto mode = smallNumber(q["m"]);
            if (!game || !mode || (q["t"] != "w" && q["t"] != "a")) return jsonError(400, "t, g and m are needed");
            BoardQuery bq{.game = *game, .mode = *mode, .week = std::nullopt, .limit = settings_.boardSize};
            // For "a" the week stays unset, which asks for the all-time board. For "w" it is the
            // week of this request's clock, so the weekly board changes over by itself.
            if (q["t"] == "w") bq.week = isoWeekKey(now);
            Json rows = Json::array();
            for (const auto& row : storage_.board(bq)) {
                // install, name, value and time are more than display: the script sends them back,
                // with the game and mode, to name the score when its Remove button is pressed.
                // Dropping or rounding one here would make that removal miss its row.
                rows.push_back({{"rank", row.rank},
                                {"install", row.installUid},
                                {"name", row.userName},
                                {"value", row.valueMajor},
                                {"value2", row.valueMinor},
                                {"time", row.logTime},
                                {"platform", row.platform}});
            }
            return jsonReply(200, Json{{"rows", std::move(rows)}});
        }
        if (path == "/console/api/runs" && !post) {
            Json list = Json::array();
            // Without run checks the list stays empty and "checking" is false. The script needs
            // the flag to tell the two empty cases apart: each checked run ranks, or runs are not
            // checked at all.
            if (runChecks_) {
                for (const auto& r : runChecks_->notRanked(500)) {
                    list.push_back({{"key", r.score.key},
                                    {"game", r.score.game},
                                    {"mode", r.score.mode},
                                    {"install", r.score.installUid},
                                    {"name", r.score.userName},
                                    {"value", r.score.valueMajor},
                                    {"time", r.score.logTime},
                                    {"state", std::string(runCheckStateName(r.state))},
                                    {"reason", r.reason}});
                }
            }
            return jsonReply(200, Json{{"checking", runChecks_ != nullptr}, {"runs", std::move(list)}});
        }
        if (path == "/console/api/search" && !post) {
            auto q = consoleQuery(query);
            // The cut counts bytes, so a request cannot pass an arbitrarily long text on to the
            // admin store. A missing q arrives as "" and gets the 400 below, not a search for
            // everything.
            const std::string text = q["q"].substr(0, 200);
            if (text.empty()) return jsonError(400, "q is needed");
            Json scores = Json::array();
            for (const auto& s : admin_.findScores(text, 100)) {
                scores.push_back({{"game", s.game},
                                  {"mode", s.mode},
                                  {"install", s.installUid},
                                  {"name", s.userName},
                                  {"value", s.valueMajor},
                                  {"time", s.logTime}});
            }
            return jsonReply(200, Json{{"scores", std::move(scores)}});
        }
        if (path == "/console/api/removals" && !post) {
            Json list = Json::array();
            for (const auto& r : admin_.removals(500)) list.push_back(removalJson(r));
            return jsonReply(200, Json{{"removals", std::move(list)}});
        }
        if ((path == "/console/api/remove" || path == "/console/api/restore") && post) {
            // JSON only: a form on another site cannot send it without the browser asking first.
            if (!request.contentType.starts_with("application/json")) return jsonError(415, "JSON bodies only");
            // With exceptions turned off, malformed text gives a discarded value. That is no
            // object either, so the next test answers both broken JSON and valid JSON of another
            // kind, such as a list.
            const Json body = Json::parse(request.body, nullptr, false);
            if (!body.is_object()) return jsonError(400, "the body is not a JSON object");
            // Gives nullopt for a missing key and for a value of another type alike, so {"id": 5}
            // is answered like a body without an id. It has to run after the object test above.
            const auto text = [&](const char* key) -> std::optional<std::string> {
                const auto it = body.find(key);
                if (it == body.end() || !it->is_string()) return std::nullopt;
                return it->get<std::string>();
            };
            if (path == "/console/api/restore") {
                const auto id = text("id");
                if (!id) return jsonError(400, "id is needed");
                // A second click on Restore gets the 404, and the boards are not reported as
                // changed, since the call returned false.
                if (!admin_.restore(*id, now)) return jsonError(404, "no such removal, or it was restored already");
                boardsChanged_();
                return jsonReply(200, Json{{"ok", true}});
            }
            // The note is optional: a missing one, or one that is not a string, is stored as empty
            // text, while a long one is cut to 500 bytes and not refused.
            const std::string note = text("note").value_or("").substr(0, 500);
            const auto kind = removalKindFromName(text("kind").value_or(""));
            if (!kind) return jsonError(400, "kind must be score, install or name");
            std::optional<Removal> removal;
            // A single score is named by six fields, an install or a name by one target text; the
            // two forms of the body are checked separately.
            if (*kind == RemovalKind::Score) {
                ScoreRef ref;
                const auto install = text("install");
                const auto name = text("name");
                const auto game = body.find("game"), mode = body.find("mode"), value = body.find("value"),
                           time = body.find("time");
                // Types are tested before get<>() because that throws a JSON exception on a wrong
                // type, which the StorageError handler below would not catch. The numbers must be
                // JSON integers, so 12.0 is refused as a value, but time may have a fraction
                // because it is kept as a double.
                if (!install || !name || game == body.end() || !game->is_number_integer() || mode == body.end() ||
                    !mode->is_number_integer() || value == body.end() || !value->is_number_integer() ||
                    time == body.end() || !time->is_number()) {
                    return jsonError(400, "a score needs game, mode, install, name, value and time");
                }
                ref = ScoreRef{game->get<int32_t>(),  mode->get<int32_t>(), *install, *name,
                               value->get<int64_t>(), time->get<double>()};
                removal = admin_.removeScore(ref, note, now);
                // Returns before boardsChanged_, so a score that was not found leaves the boards
                // alone.
                if (!removal) return jsonError(404, "no such score");
            } else {
                const auto target = text("target");
                // An empty target is refused here, so that a blank field does not start a removal
                // of all scores under an empty install or name.
                if (!target || target->empty()) return jsonError(400, "target is needed");
                removal = admin_.removeAll(*kind, *target, note, now);
            }
            // Called after the store has taken the removal and before the reply goes out, as the
            // script reloads the board as soon as it has the reply. A removal that was refused or
            // that threw does not get here.
            boardsChanged_();
            return jsonReply(200, Json{{"ok", true}, {"removal", removalJson(*removal)}});
        }
        // Also the answer to a known path called with the wrong method.
        return jsonError(404, "no such call");
    } catch (const StorageError& e) {
        // The storage's own message goes to the server's log, and the console gets just a general
        // text with the 503. Exceptions of other types pass through to the caller.
        logAt(LogLevel::Error, std::string("console: ") + e.what());
        return jsonError(503, "storage unavailable");
    }
}

}  // namespace driftace::server
