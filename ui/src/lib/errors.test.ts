import { describe, expect, it } from 'vitest';
import { describeError, userMessage } from './errors';

const PARSER =
  "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'";

describe('error texts the user reads', () => {
  it.each([
    [PARSER, "The server's answer could not be read.", 'sign-in page'],
    ['recursion limit exceeded', "The server's answer could not be read.", 'try again'],
    ["Couldn't connect to server", "Can't reach the Vandrel server.", 'check your connection'],
    ['Server returned nothing (no headers, no data)', "Can't reach the Vandrel server.", 'check your connection'],
    ['Timeout was reached', "Can't reach the Vandrel server.", 'try again'],
    ['SSL connect error', 'A secure connection to the server could not be made.', 'sign-in page'],
    ['Not authenticated', 'You are signed out.', 'Sign in again'],
    ['No org selected', 'No workspace is selected.', 'Pick a workspace'],
    ['API error: 401 Unauthorized', 'The server no longer accepts this sign-in (401 Unauthorized).', 'Sign in again'],
    ['API error: 422 Unprocessable Entity', 'The server turned this down (422 Unprocessable Entity).', 'Check what you entered'],
    ['API error: 429 Too Many Requests', 'The server is busy right now (429 Too Many Requests).', 'Wait a minute'],
    ['API error: 502 Bad Gateway', 'The server had a problem (502 Bad Gateway).', 'few minutes'],
    ['', 'Something went wrong.', 'restart the app'],
  ])('%j reads as a sentence with a next step', (raw, problem, step) => {
    const words = describeError(raw);
    expect(words.problem).toBe(problem);
    expect(words.next.toLowerCase()).toContain(step.toLowerCase());
    const message = userMessage(new Error(raw));
    expect(message).toBe(`${problem} ${words.next}`);
    expect(message).toMatch(/^[A-Z].*[.]$/);
    if (raw !== '') expect(message).not.toContain(raw);
  });

  it.each([
    ['Stop the current session before switching workspaces.', 'Stop the current session before switching workspaces.'],
    ['Sign-in window expired — please try again.', 'Sign-in window expired — please try again.'],
    ['Not saved: the disk is full', 'Not saved: the disk is full.'],
  ])('keeps a text that is already words for people: %j', (raw, shown) => {
    expect(userMessage(raw)).toBe(shown);
  });
});
