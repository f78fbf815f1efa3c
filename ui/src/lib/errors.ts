// What the user reads when a native command fails. Native error texts are terse (a library's
// words, "API error: 502 Bad Gateway", a parser's report): each becomes a sentence that says
// what happened and, apart, what to do next. A text that is already a sentence stays as it is.
import { errorText } from '../bridge/bridge';

export type ErrorWords = { problem: string; next: string };

const UNREADABLE: ErrorWords = {
  problem: "The server's answer could not be read.",
  next: 'If this network has a sign-in page (as hotel or airport Wi-Fi does), open it in your browser, then try again.',
};
const UNREACHABLE: ErrorWords = {
  problem: "Can't reach the Vandrel server.",
  next: 'Check your connection, then try again.',
};

// Only for what is kept natively and sent by itself later: a running session's heartbeats,
// captures and queued commands.
export const KEPT_OFFLINE =
  "Can't reach the Vandrel server. Check your connection; your work is kept and will be sent when you're back online.";
const INSECURE: ErrorWords = {
  problem: 'A secure connection to the server could not be made.',
  next: 'If this network has a sign-in page, open it in your browser, then try again.',
};
const UNKNOWN: ErrorWords = {
  problem: 'Something went wrong.',
  next: 'Try again, and restart the app if it keeps happening.',
};

// The HTTPS client's own texts for a request that never got an answer.
const TRANSPORT_TEXTS = [
  "Couldn't resolve proxy name",
  "Couldn't resolve host name",
  "Couldn't connect to server",
  'Timeout was reached',
  'Server returned nothing (no headers, no data)',
  'Failed sending data to the peer',
  'Failure when receiving data from the peer',
  'Weird server reply',
  'Transferred a partial file',
  'Error in the HTTP2 framing layer',
  'Stream error in the HTTP/2 framing layer',
];
const TLS_TEXTS = ['SSL connect error', 'SSL peer certificate or SSH remote key was not OK'];

const FIXED: Record<string, ErrorWords> = {
  'Not authenticated': { problem: 'You are signed out.', next: 'Sign in again to go on.' },
  'No org selected': { problem: 'No workspace is selected.', next: 'Pick a workspace, then try again.' },
  'No active session': { problem: 'No session is running.', next: 'Start the timer, then try again.' },
};

function refusal(status: number, phrase: string): ErrorWords {
  const code = `(${status}${phrase ? ` ${phrase}` : ''})`;
  if (status === 401) return { problem: `The server no longer accepts this sign-in ${code}.`, next: 'Sign in again to go on.' };
  if (status === 403) return { problem: `The server did not allow this ${code}.`, next: 'Ask your workspace admin for access.' };
  if (status === 407)
    return { problem: `The network's proxy asks for a sign-in ${code}.`, next: 'Check your proxy settings, then try again.' };
  if (status === 408 || status === 429)
    return { problem: `The server is busy right now ${code}.`, next: 'Wait a minute, then try again.' };
  if (status >= 500) return { problem: `The server had a problem ${code}.`, next: 'Try again in a few minutes.' };
  return { problem: `The server turned this down ${code}.`, next: 'Check what you entered, then try again.' };
}

// A parser's or library's report rather than words for people.
const looksRaw = (text: string) =>
  /^\[/.test(text) || /json\.exception|parse_error|syntax error|recursion limit exceeded/i.test(text);

const asSentence = (text: string) => (/[.!?…]$/.test(text) ? text : `${text}.`);

export function describeError(error: unknown): ErrorWords {
  const text = errorText(error).trim();
  if (text === '') return UNKNOWN;
  if (looksRaw(text)) return UNREADABLE;
  if (FIXED[text]) return FIXED[text];
  if (TRANSPORT_TEXTS.some((t) => text.startsWith(t))) return UNREACHABLE;
  if (TLS_TEXTS.some((t) => text.startsWith(t))) return INSECURE;
  const api = /^API error: (\d{3})\s*(.*)$/.exec(text);
  if (api) return refusal(Number(api[1]), api[2].trim());
  return { problem: asSentence(text), next: '' };
}

// The whole message: what happened, then what to do.
export function userMessage(error: unknown): string {
  const { problem, next } = describeError(error);
  return next ? `${problem} ${next}` : problem;
}
