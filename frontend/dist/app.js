// The stand-in front end: it talks to the program only through bound
// operations (tromvale.call) and events (tromvale.on), as the real front end
// does, so the real bundle can replace this folder as it is.
"use strict";

const $ = (id) => document.getElementById(id);
const bridge = window.tromvale;

// Values under keys like these never reach the screen, in objects and in
// texts that hold JSON: the notification cable hands its frames over as their
// raw text, whose "identifier" is itself a JSON text carrying the token.
const SECRET_KEY = /token|secret|password|cookie/i;
function mask(value) {
  if (typeof value === "string") return maskJSONText(value);
  if (Array.isArray(value)) return value.map(mask);
  if (value && typeof value === "object") {
    const out = {};
    for (const [k, v] of Object.entries(value)) {
      out[k] = SECRET_KEY.test(k) && v !== null && v !== "" ? "••••••" : mask(v);
    }
    return out;
  }
  return value;
}
function maskJSONText(text) {
  const t = text.trim();
  if (!t.startsWith("{") && !t.startsWith("[")) return text;
  let parsed;
  try {
    parsed = JSON.parse(t);
  } catch {
    return text;
  }
  return JSON.stringify(mask(parsed));
}
const show = (value) => (value === undefined ? "(no payload)" : JSON.stringify(mask(value), null, 2));

// Finds the first member with this key anywhere in a result.
function findKey(value, key) {
  if (!value || typeof value !== "object") return undefined;
  if (Object.prototype.hasOwnProperty.call(value, key)) return value[key];
  for (const v of Object.values(value)) {
    const found = findKey(v, key);
    if (found !== undefined) return found;
  }
  return undefined;
}

function setPill(el, text, state) {
  el.textContent = text;
  el.classList.toggle("ok", state === "ok");
  el.classList.toggle("bad", state === "bad");
}

function message(text, isError) {
  const el = $("account-message");
  el.textContent = text || "";
  el.classList.toggle("error", !!isError);
  if (isError) report("error", { text: String(text || "") });
}

// ---- scripted drive (end-to-end test builds only) ---------------------------
// A test build of the program binds Demo.Drive, which hands the page the
// steps to take; the page then tells the test what it sees through
// Demo.Ping. The shipped program has no Demo.Drive, and the page never
// reports anything.
let driving = false;
function report(kind, extra) {
  if (!driving) return;
  bridge.call("Demo.Ping", Object.assign({ e2e: kind }, extra || {})).catch(() => {});
}

// The session's tokens must never reach the page.
function checkTokens(op, result) {
  const access = findKey(result, "access_token");
  const refresh = findKey(result, "refresh_token");
  if ((typeof access === "string" && access !== "") || (typeof refresh === "string" && refresh !== "")) {
    report("token-leak", { op });
  }
}

// ---- event log ------------------------------------------------------------
function logEvent(name, ...payload) {
  const li = document.createElement("li");
  const time = document.createElement("span");
  time.className = "time";
  time.textContent = new Date().toLocaleTimeString();
  const n = document.createElement("span");
  n.className = "name";
  n.textContent = name;
  li.append(time, n, document.createTextNode(" " + show(payload.length ? payload[0] : undefined)));
  const log = $("event-log");
  log.prepend(li);
  while (log.children.length > 500) log.lastChild.remove();
}

// ---- account ---------------------------------------------------------------
let tfaToken = "";
let tfaSession = "";

function envelopeError(result) {
  if (result && typeof result === "object" && typeof result.error === "string" && result.error) return result.error;
  const status = result && result.status_code;
  if (typeof status === "number" && status >= 400) return "request failed (" + status + ")";
  return "";
}

async function refreshUser() {
  try {
    const user = await bridge.call("App.GetLoggedInUserData");
    const id = user && (user.id ?? user.ID);
    const signedIn = id !== undefined && id !== null && String(id) !== "0" && String(id) !== "";
    $("signed-in").hidden = !signedIn;
    $("signed-out").hidden = signedIn;
    if (signedIn) {
      $("user-name").textContent = user.email || user.username || user.name || user.tag || String(id);
    }
    checkTokens("GetLoggedInUserData", user);
    report("account", { signed_in: signedIn, user: signedIn ? $("user-name").textContent : "" });
  } catch (e) {
    $("signed-in").hidden = true;
    $("signed-out").hidden = false;
    report("account", { signed_in: false, user: "", failed: true });
  }
}

function showCodeStep(on) {
  $("login-form").hidden = on;
  $("code-form").hidden = !on;
  if (on) $("code").focus();
  if (on) report("code-step");
}

$("login-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  message("Signing in…");
  try {
    const result = await bridge.call("App.LoginWithEmail", $("email").value, $("password").value);
    $("password").value = "";
    checkTokens("LoginWithEmail", result);
    const error = envelopeError(result);
    if (findKey(result, "mfa_required") === true) {
      tfaToken = findKey(result, "tfa_token") || "";
      tfaSession = findKey(result, "tfa_session") || "";
      const sent = await bridge.call("App.MFARequest", "login.send", { tfa_token: tfaToken, tfa_session: tfaSession }).catch(() => null);
      checkTokens("login.send", sent);
      report("code-sent", { status: sent && sent.status_code });
      showCodeStep(true);
      message("A code is needed to finish signing in.");
    } else if (error) {
      message(error, true);
    } else {
      message("");
      await refreshUser();
    }
  } catch (err) {
    message(String(err), true);
  }
});

$("code-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  try {
    const result = await bridge.call("App.MFARequest", "login.verify", { tfa_token: tfaToken, tfa_session: tfaSession, code: $("code").value.trim() });
    checkTokens("login.verify", result);
    const error = envelopeError(result);
    if (error) {
      message(error, true);
      return;
    }
    tfaToken = "";
    tfaSession = "";
    $("code").value = "";
    showCodeStep(false);
    message("");
    await refreshUser();
  } catch (err) {
    message(String(err), true);
  }
});

$("code-cancel").addEventListener("click", () => {
  tfaToken = "";
  tfaSession = "";
  showCodeStep(false);
  message("");
});

$("logout").addEventListener("click", async () => {
  try {
    await bridge.call("App.Logout");
  } catch (err) {
    message(String(err), true);
  }
  await refreshUser();
});

// ---- any operation -----------------------------------------------------------
$("call-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const out = $("call-result");
  out.classList.remove("error");
  let args;
  try {
    args = JSON.parse($("call-args").value || "[]");
    if (!Array.isArray(args)) throw new Error("the arguments must be a JSON array");
  } catch (err) {
    out.classList.add("error");
    out.textContent = String(err.message || err);
    return;
  }
  const name = $("call-name").value.trim();
  const target = /^\d+$/.test(name) ? Number(name) : name;
  out.textContent = "…";
  try {
    out.textContent = show(await bridge.call(target, ...args));
  } catch (err) {
    out.classList.add("error");
    out.textContent = "rejected: " + String(err);
  }
});

$("clear-log").addEventListener("click", () => $("event-log").replaceChildren());

// ---- window and connection state ------------------------------------------------
function wire() {
  if (!bridge) {
    setPill($("bridge-status"), "bridge: unavailable", "bad");
    return;
  }
  $("win-min").addEventListener("click", () => bridge.window.minimise());
  $("win-max").addEventListener("click", () => bridge.window.toggleMaximise());
  $("win-close").addEventListener("click", () => bridge.window.close());
  bridge.onAny(logEvent);
  bridge.on("realtime:connected", () => setPill($("realtime-status"), "realtime: connected", "ok"));
  bridge.on("realtime:disconnected", () => setPill($("realtime-status"), "realtime: disconnected", "bad"));
  for (const name of ["auth_session_expired", "oauth:redirect"]) bridge.on(name, () => refreshUser());
  // Meeting links opened from outside: told back to the demo service, which
  // the end-to-end test of second launches reads (never the link's token).
  bridge.on("tromvale:meeting-deeplink", (p) => {
    const seen = { deeplink: p.room_uuid, meeting_id: p.meeting_id, has_token: p.token !== "" };
    bridge.call("Demo.Ping", seen).catch(() => {});
  });

  // A round trip through the bridge: a call, and the event it answers with.
  const probe = "probe-" + Math.random().toString(36).slice(2);
  const stop = bridge.on("demo:pong", (payload) => {
    if (payload !== probe) return;
    stop();
    setPill($("bridge-status"), "bridge: ok", "ok");
    bridge.call("Demo.Ping", { ack: probe }).catch(() => {});
  });
  bridge.call("Demo.Ping", probe).then(
    (echo) => { if (echo !== probe) setPill($("bridge-status"), "bridge: wrong echo", "bad"); },
    () => { stop(); setPill($("bridge-status"), "bridge: ok (no demo service)", "ok"); },
  );
  refreshUser();
}

async function until(condition, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (condition()) return true;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return false;
}

async function drive() {
  let script;
  try {
    script = await bridge.call("Demo.Drive");
  } catch (err) {
    return;
  }
  if (!script || !Array.isArray(script.steps)) return;
  driving = true;
  bridge.onAny((name) => {
    if (/^auth_|^oauth:/.test(name)) report("event", { name });
  });
  const signedIn = () => !$("signed-in").hidden;
  await refreshUser();
  for (const step of script.steps) {
    let ok = true;
    if (step === "sign-in") {
      $("email").value = script.email;
      $("password").value = script.password;
      $("login-form").requestSubmit();
      ok = await until(() => !$("code-form").hidden || signedIn(), 20000);
    } else if (step === "code") {
      $("code").value = script.code;
      $("code-form").requestSubmit();
      ok = await until(signedIn, 20000);
    } else if (step === "expect-signed-in") {
      ok = await until(signedIn, 20000);
    } else if (step === "mfa-settings") {
      const r = await bridge.call("App.MFARequest", "settings", {});
      checkTokens("settings", r);
      report("mfa-settings", { status: r && r.status_code, token_key: !!(r && r.response && "access_token" in r.response) });
    } else if (step === "update") {
      // The self-updater's whole road: the status of the configured
      // channel, the download, the hand-over (the program then quits).
      try {
        const status = await bridge.call("UpdaterService.CheckUpdateStatus", "");
        report("update-status", { status: status && status.status, message: status && status.message });
        const done = await bridge.call("UpdaterService.DownloadUpdate", "");
        report("update-downloaded", { file: done && done.package_file_name });
        await bridge.call("UpdaterService.ApplyDownloadedUpdate", done.download_id);
        report("update-applied");
      } catch (err) {
        report("update-failed", { text: String(err && err.message ? err.message : err) });
        ok = false;
      }
    } else if (step === "sign-out") {
      $("logout").click();
      ok = await until(() => !signedIn(), 20000);
    }
    report("step", { step, ok });
    if (!ok) break;
  }
  report("done");
}

wire();
drive();
