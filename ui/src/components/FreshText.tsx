import { Fragment } from 'react';

// A text that changes every second, put in as a new text node each time rather than edited in
// place: after an edit of a text node's data the engine keeps its frame clock running for about
// twenty frames (a third of a second of wake-ups at 60 Hz, every second); a new node is laid out
// and painted once, and the window stays still in between.
export function FreshText({ text }: { text: string }) {
  return <Fragment key={text}>{text}</Fragment>;
}
