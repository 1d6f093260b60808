// @vitest-environment jsdom
import { afterEach, expect, test, vi } from 'vitest';
import { buttonNamed, press, render, type Rendered } from '../../tests/helpers/dom';
import { GuidedTour } from './GuidedTour';
import { tourPages } from './tourPages';

let mounted: Rendered | undefined;
afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
});

const dialog = () => document.querySelector<HTMLElement>('[role="dialog"]');
const heading = () => dialog()?.querySelector('h2')?.textContent;
const buttons = () => Array.from(dialog()!.querySelectorAll('button')).map((b) => b.getAttribute('aria-label') ?? b.textContent);

test('steps forward and back, ends with "Entendido", and every opening starts at the first page', () => {
  const onClose = vi.fn();
  mounted = render(<GuidedTour open onClose={onClose} />);
  expect(buttons()).toEqual(['Cerrar guía', 'Siguiente']);
  expect(dialog()!.textContent).toContain(`Paso 1 de 6 · ${tourPages[0].category}`);

  for (let page = 1; page < tourPages.length; page++) press(buttonNamed('Siguiente'));
  expect(heading()).toBe(tourPages[5].title);
  expect(dialog()!.textContent).toContain(`Paso 6 de 6 · ${tourPages[5].category}`);
  expect(buttons()).toEqual(['Cerrar guía', 'Anterior', 'Entendido']);

  press(buttonNamed('Anterior'));
  expect(heading()).toBe(tourPages[4].title);
  press(buttonNamed('Siguiente'));
  press(buttonNamed('Entendido'));
  expect(onClose).toHaveBeenCalledTimes(1);

  mounted.rerender(<GuidedTour open={false} onClose={onClose} />);
  expect(dialog()).toBeNull();
  mounted.rerender(<GuidedTour open onClose={onClose} />);
  expect(heading()).toBe(tourPages[0].title);
});

test('the current dot is the one of the shown page', () => {
  mounted = render(<GuidedTour open onClose={() => {}} />);
  press(buttonNamed('Siguiente'));
  press(buttonNamed('Siguiente'));
  const dots = Array.from(dialog()!.querySelectorAll('.mk-tour__dots > span'));
  expect(dots).toHaveLength(6);
  expect(dots.map((dot) => dot.classList.contains('mk-tour__dot--current'))).toEqual([false, false, true, false, false, false]);
});
