// @vitest-environment jsdom
import { act, useState } from 'react';
import { afterEach, expect, test } from 'vitest';
import { buttonNamed, press, render, type Rendered } from '../tests/helpers/dom';
import { SearchBar } from './Inventory';

let shown: Rendered | null = null;
afterEach(() => {
  shown?.unmount();
  shown = null;
});

const field = () => document.querySelector<HTMLInputElement>('input[aria-label="Buscar producto"]')!;

/** Lets the frame after a keystroke pass: the screen hears of the text after it. */
async function nextFrame(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 60));
  });
}

function type(text: string): void {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field(), text);
    field().dispatchEvent(new Event('input', { bubbles: true }));
  });
}

test('typed text shows at once and reaches the screen after the frame; a search set by the screen replaces it', async () => {
  let setOutside: (text: string) => void = () => {};
  let screenSearch = '';
  function Screen() {
    const [search, setSearch] = useState('');
    setOutside = setSearch;
    screenSearch = search;
    return <SearchBar search={search} setSearch={setSearch} onScan={() => {}} />;
  }
  shown = render(<Screen />);
  type('a');
  type('ar');
  type('arr');
  expect(field().value).toBe('arr');
  expect(screenSearch).toBe('');
  await nextFrame();
  expect(screenSearch).toBe('arr');

  // A scanned code, or "Limpiar filtros".
  act(() => setOutside('7750182002363'));
  expect(field().value).toBe('7750182002363');
  act(() => setOutside(''));
  expect(field().value).toBe('');

  type('leche');
  await nextFrame();
  expect(screenSearch).toBe('leche');
  press(buttonNamed('Borrar búsqueda'));
  expect(field().value).toBe('');
  await nextFrame();
  expect(screenSearch).toBe('');
});

test('keys typed before the frame go over as one text; a late echo never takes back a later keystroke', async () => {
  const told: string[] = [];
  const bar = (search: string) => <SearchBar search={search} setSearch={(text) => told.push(text)} onScan={() => {}} />;
  shown = render(bar(''));
  type('x');
  type('xy');
  type('xyz');
  await nextFrame();
  expect(told).toEqual(['xyz']);
  shown.rerender(bar('xyz'));
  told.length = 0;

  type('a');
  await nextFrame();
  type('ar');
  await nextFrame();
  expect(told).toEqual(['a', 'ar']);
  // The screen catches up one keystroke at a time.
  shown.rerender(bar('a'));
  expect(field().value).toBe('ar');
  shown.rerender(bar('ar'));
  expect(field().value).toBe('ar');
  // Then something else sets it, while a keystroke still waits for its frame: the outside text wins.
  type('arroz');
  shown.rerender(bar('a'));
  expect(field().value).toBe('a');
  await nextFrame();
  expect(told).toEqual(['a', 'ar']);
});
