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
    setPill($("bridge-status"), "bridge: ok", "ok");
  } catch (e) {
    $("signed-in").hidden = true;
    $("signed-out").hidden = false;
    setPill($("bridge-status"), "bridge: " + String(e), "bad");
  }
}

function showCodeStep(on) {
  $("login-form").hidden = on;
  $("code-form").hidden = !on;
  if (on) $("code").focus();
}

$("login-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  message("Signing in…");
  try {
    const result = await bridge.call("App.LoginWithEmail", $("email").value, $("password").value);
    $("password").value = "";
    const error = envelopeError(result);
    if (findKey(result, "mfa_required") === true) {
      tfaToken = findKey(result, "tfa_token") || "";
      tfaSession = findKey(result, "tfa_session") || "";
      const sent = await bridge.call("App.MFARequest", "login.send", { tfa_token: tfaToken, tfa_session: tfaSession }).catch(() => null);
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
  refreshUser();
}

wire();
