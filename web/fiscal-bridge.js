// fiscal-bridge.js: calls the fiscal-bridge service from a business application's web page.
// One ES module without dependencies; the diagnostic page (index.html) carries the same text.
//
//   import { FiscalBridge } from "./fiscal-bridge.js";
//   const bridge = new FiscalBridge({ address: "https://localhost:8080", user: "till", password });
//   const { answer } = await bridge.print({ dll, mediaRequests }, { key: sale.key });
//
// Every call has a time-out (a browser that waits for its user's permission leaves a call
// hanging). A call that gets no answer, or an answer that is a refusal, raises a
// FiscalBridgeError whose kind says what went wrong and whose message says what to do.

const kApi = "/VIRAD/api/";

/** A call that failed; kind is one of FiscalBridgeError.kinds. */
export class FiscalBridgeError extends Error {
  constructor(kind, message, details = {}) {
    super(message);
    this.name = "FiscalBridgeError";
    this.kind = kind;
    Object.assign(this, details);
  }
}

/** The kinds of failure, each with what the user or administrator has to do. */
FiscalBridgeError.kinds = Object.freeze({
  notReachable: "not-reachable",
  certificate: "certificate",
  originRefused: "origin-refused",
  localNetworkAccess: "local-network-access",
  credentials: "credentials",
  throttled: "throttled",
  timeout: "timeout",
  busy: "busy",
  unknownOutcome: "unknown-outcome",
  keyReused: "key-reused",
  refused: "refused",
});
const K = FiscalBridgeError.kinds;

/** A fresh Idempotency-Key: APrefix and 24 random hexadecimal digits. */
export function newIdempotencyKey(APrefix = "job-") {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return APrefix + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The page's origin as the service sees it in "Origin": "null" for a page opened from a file. */
export function pageOrigin() {
  const origin = globalThis.location?.origin;
  return !origin || origin === "null" || globalThis.location.protocol === "file:" ? "null" : origin;
}

function isLoopbackHost(AHost) {
  const name = AHost.replace(/^\[|\]$/g, "").toLowerCase();
  return name === "localhost" || name.endsWith(".localhost") || name === "::1" || /^127\./.test(name);
}

/**
 * The browser's local network access permission for this page: "granted", "prompt", "denied", or
 * undefined where the browser has no such permission. Chromium and Firefox name it
 * "loopback-network" for this computer; older Chromium releases "local-network-access".
 */
export async function localNetworkAccessState() {
  if (!globalThis.navigator?.permissions?.query) return undefined;
  for (const name of ["loopback-network", "local-network-access"]) {
    try {
      return (await navigator.permissions.query({ name })).state;
    } catch {
      // Not a permission this browser knows: try the older name.
    }
  }
  return undefined;
}

// True when the browser may hold this page to local network access: a page from a site, not one
// from this computer or from a file.
function pageIsFromASite() {
  const location = globalThis.location;
  return !!location && (location.protocol === "https:" || location.protocol === "http:") &&
         !isLoopbackHost(location.hostname);
}

function basicAuthorization(AUser, APassword) {
  if (!AUser && !APassword) return undefined;
  const bytes = new TextEncoder().encode(`${AUser ?? ""}:${APassword ?? ""}`);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return "Basic " + btoa(binary);
}

function parseJson(AText) {
  try {
    return JSON.parse(AText);
  } catch {
    return undefined;
  }
}

// The seconds to wait from a 429: Retry-After where the service exposes it, else the number in
// its message ("Try again in 30 s"), else undefined.
function retryAfterSeconds(AHeaders, AMessage) {
  const header = Number.parseInt(AHeaders?.get?.("Retry-After") ?? "", 10);
  if (Number.isFinite(header)) return header;
  const match = /in (\d+) s\b/.exec(AMessage ?? "");
  return match ? Number(match[1]) : undefined;
}

const wait = (AMs) => new Promise((resolve) => setTimeout(resolve, AMs));

/** The calls of one fiscal-bridge service. */
export class FiscalBridge {
  /**
   * address: the service's base address ("https://localhost:8080"); user and password: its
   * credentials, when it has any; timeoutMs: how long a call may take (printTimeoutMs for print
   * jobs, which wait for the printer); probeMs: how long each look taken to explain a failure may
   * take.
   */
  constructor({ address = "http://localhost:8080", user, password, timeoutMs = 15000, printTimeoutMs = 120000,
                probeMs = 3000 } = {}) {
    let url;
    try {
      url = new URL(address);
    } catch {
      throw new TypeError(`"${address}" is not an address: write it as https://localhost:8080`);
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") {
      throw new TypeError(`"${address}" must begin with http:// or https://`);
    }
    this.address = url.origin;
    this.authorization = basicAuthorization(user, password);
    this.timeoutMs = timeoutMs;
    this.printTimeoutMs = printTimeoutMs;
    this.probeMs = probeMs;
  }

  /**
   * One call, answered whatever its status: { status, ok, json, text, headers, replayed, elapsedMs }.
   * name: the path after /VIRAD/api/; body: an object sent as JSON (then POST), or text sent as it
   * is; key: an Idempotency-Key. Raises FiscalBridgeError when no answer comes, with the cause
   * found by looking again (see diagnose).
   */
  async call(name, { body, key, timeoutMs = this.timeoutMs } = {}) {
    const headers = {};
    if (this.authorization) headers.Authorization = this.authorization;
    if (key !== undefined) headers["Idempotency-Key"] = key;
    let payload;
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      payload = typeof body === "string" ? body : JSON.stringify(body);
    }
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; controller.abort(); }, timeoutMs);
    const started = performance.now();
    try {
      const response = await fetch(this.address + kApi + name, {
        method: payload === undefined ? "GET" : "POST", headers, body: payload, mode: "cors",
        // The default cache mode: the service's answers are never stored (they carry no
        // validator), and "no-store" would also bypass the browser's cache of pre-flights.
        credentials: "omit", signal: controller.signal,
      });
      const text = await response.text();
      return {
        status: response.status, ok: response.status === 200, text, json: parseJson(text),
        headers: response.headers, replayed: response.headers.get("Idempotent-Replayed") === "true",
        elapsedMs: performance.now() - started,
      };
    } catch (error) {
      throw await this.diagnose(error, timedOut, timeoutMs);
    } finally {
      clearTimeout(timer);
    }
  }

  /**
   * Why a call got no answer, found by looking again: the local network access permission, a
   * request that needs no pre-flight and whose answer the page cannot read (it comes when the
   * service runs and the browser trusts its certificate), and one whose answer it can (it is
   * withheld when the service refuses the page's origin). A FiscalBridgeError.
   */
  async diagnose(error, timedOut = false, timeoutMs = this.timeoutMs) {
    const origin = pageOrigin();
    const words = error?.message || String(error);
    const details = { address: this.address, origin, browserMessage: words, timedOut };
    const permission = await localNetworkAccessState();
    details.localNetworkAccess = permission;
    const version = this.address + kApi + "version";
    const reachable = await this.probe(version, "no-cors");
    if (reachable) {
      const readable = await this.probe(version, "cors", true);
      if (readable && readable.status !== 403) {
        return new FiscalBridgeError(K.notReachable,
          `The service at ${this.address} answers, but the browser withheld its answer to this call ` +
          `(${words}). Look at the service's log.`, details);
      }
      const said = readable ? parseJson(readable.text)?.errorMessage : undefined;
      if (typeof said === "string" && said.startsWith("Host ")) {
        return new FiscalBridgeError(K.refused,
          `The service at ${this.address} refuses this address: ${said}. Call it as localhost or 127.0.0.1.`, details);
      }
      return new FiscalBridgeError(K.originRefused,
        `The service at ${this.address} refuses pages from ${origin}` + (said ? ` ("${said}")` : "") +
        `: add ${origin} to AllowedOrigins in its fiscal-bridge.ini` +
        (origin === "null" ? " (a page opened from a file has the origin null), or serve the page from a site" : "") +
        ".", details);
    }
    const site = pageIsFromASite();
    if (site && permission !== "granted" && (permission !== undefined || timedOut)) {
      const plain = globalThis.location.protocol === "http:";
      return new FiscalBridgeError(K.localNetworkAccess,
        plain
          ? `The browser lets no page from a plain-HTTP site (${origin}) reach this computer: serve the ` +
            "application over HTTPS."
          : `The browser has not granted ${origin} local network access (permission: ${permission ?? "waiting"}). ` +
            "Allow it when the browser asks (Firefox waits for the answer, Chromium-based browsers ask or refuse), " +
            `or have an administrator run "fiscal-bridge --browser-policies ${origin}" once.`,
        details);
    }
    if (new URL(this.address).protocol === "https:") {
      return new FiscalBridgeError(K.certificate,
        `No answer from ${this.address}: the service is not running, or this browser does not trust its ` +
        `certificate. Open ${version} in a tab of this browser: a certificate warning there means the ` +
        "certificate must be trusted (fiscal-bridge --make-certificate; see the README).",
        { ...details, openAddress: version });
    }
    if (timedOut) {
      return new FiscalBridgeError(K.timeout,
        `No answer from ${this.address} within ${Math.round(timeoutMs / 1000)} s: the service or the printer ` +
        "may be stuck. Look at the service's computer.", details);
    }
    return new FiscalBridgeError(K.notReachable,
      `No answer from ${this.address}: the service is not running there, or listens on another port ` +
      `(the browser said: ${words}).`, details);
  }

  // A GET of AUrl with no header that needs a pre-flight. With "no-cors" true when any answer
  // came; with "cors" and AReadable the answer's { status, text }, or undefined.
  async probe(AUrl, AMode, AReadable = false) {
    try {
      const response = await fetch(AUrl, { mode: AMode, credentials: "omit", cache: "no-store",
                                           signal: AbortSignal.timeout(this.probeMs) });
      return AReadable ? { status: response.status, text: await response.text() } : true;
    } catch {
      return AReadable ? undefined : false;
    }
  }

  /** A FiscalBridgeError for an answer that is not a success, or undefined for a 200. */
  answerError(result) {
    if (result.status === 200) return undefined;
    const message = typeof result.json?.errorMessage === "string" ? result.json.errorMessage : result.text;
    const details = { status: result.status, serviceMessage: message, answer: result };
    if (result.status === 400 && message === "Bad request. Authorization Required") {
      return new FiscalBridgeError(K.credentials,
        "The service refused the user name and password: use those of User in its fiscal-bridge.ini.", details);
    }
    if (result.status === 429) {
      const seconds = retryAfterSeconds(result.headers, message);
      return new FiscalBridgeError(K.throttled,
        seconds === undefined
          ? `The service refuses logins for a while after too many failed ones (${message}).`
          : `The service refuses logins for ${seconds} s after too many failed ones: try again then.`,
        { ...details, retryAfterSeconds: seconds });
    }
    if (result.status === 403 && message.startsWith("Origin not allowed")) {
      return new FiscalBridgeError(K.originRefused,
        `The service refuses pages from ${pageOrigin()}: add it to AllowedOrigins in its fiscal-bridge.ini.`, details);
    }
    if (result.status === 409 && message.includes("is unknown")) {
      return new FiscalBridgeError(K.unknownOutcome,
        `${message}. Check the printer's journal or receipt roll before sending the job again.`, details);
    }
    if (result.status === 409) {
      return new FiscalBridgeError(K.busy, `${message}.`, details);
    }
    if (result.status === 422) {
      return new FiscalBridgeError(K.keyReused, `${message}.`, details);
    }
    return new FiscalBridgeError(K.refused, `The service answered ${result.status}: ${message}`, details);
  }

  // The answer's JSON when it is a success; the refusal raised otherwise.
  async expectOk(APromise) {
    const result = await APromise;
    const error = this.answerError(result);
    if (error) throw error;
    return result.json;
  }

  /** The interface version: { version }. */
  version() {
    return this.expectOk(this.call("version"));
  }

  /** The computer's name: { machineName }. */
  machineName() {
    return this.expectOk(this.call("getMachineName"));
  }

  /**
   * Hands a print job ({ dll, mediaRequests }) to the service with its Idempotency-Key (one per
   * sale, kept with it: pass the same key again after a lost answer) and the README's retry rules:
   * the same bytes again after no answer or while the first attempt is still running (409), at
   * most attempts times; never again after "unknown". Resolves with { answer, key, replayed,
   * status, failed } for a 200, and for the 400 of a job that the printer stopped (failed true).
   */
  async print(job, { key = newIdempotencyKey(), attempts = 5, retryDelayMs = 1000 } = {}) {
    const body = typeof job === "string" ? job : JSON.stringify(job);
    for (let attempt = 1; ; attempt++) {
      let result;
      try {
        result = await this.call("fiscPrinterRequest", { body, key, timeoutMs: this.printTimeoutMs });
      } catch (error) {
        // No answer: the job may or may not have run; the same key makes a new attempt safe.
        const retry = error.kind === K.timeout || error.kind === K.notReachable || error.kind === K.certificate;
        if (!retry || attempt >= attempts) {
          error.key = key;
          if (retry) error.message += ` The job's key is ${key}: look it up (job()) before sending it anew.`;
          throw error;
        }
        await wait(retryDelayMs * attempt);
        continue;
      }
      const refusal = this.answerError(result);
      if (refusal?.kind === K.busy && attempt < attempts) {
        await wait(retryDelayMs * attempt);
        continue;
      }
      // A 400 that says the endpoint is "unavailable" is the job's own outcome: the printer refused a
      // line, and the lines before it were printed. Any other refusal is raised.
      const stopped = result.status === 400 && refusal.kind === K.refused && /is unavailable/.test(refusal.serviceMessage);
      if (refusal && !stopped) {
        refusal.key = key;
        throw refusal;
      }
      return { answer: result.json, key, replayed: result.replayed, status: result.status, failed: stopped };
    }
  }

  /**
   * What became of the job sent with key: { state, status, answer, media, failed }, where answer is
   * the recorded answer read as JSON and failed is true when the job itself was refused.
   */
  async job(key) {
    const record = await this.expectOk(this.call("jobs/" + encodeURIComponent(key)));
    const answer = typeof record.answer === "string" ? parseJson(record.answer) ?? record.answer : record.answer;
    return { ...record, answer, failed: record.state === "done" && record.status !== 200 };
  }

  /** Reads response files: names, each { mediaName, eraseAtEnd }. */
  responses(files) {
    return this.expectOk(this.call("fiscPrinterResponse", { body: { mediaResponses: files } }));
  }

  /** Deletes files: names, each { mediaName }; with a key when it may be sent again. */
  cleanup(files, { key } = {}) {
    return this.expectOk(this.call("fiscPrinterCleanup", { body: { mediaCleanup: files }, key }));
  }
}
