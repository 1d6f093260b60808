// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { StrictMode, useState } from 'react';
import { buttonNamed, key, press, render, type Rendered } from '../../tests/helpers/dom';
import { Dialog } from './Dialog';

let mounted: Rendered | undefined;
afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
  document.body.style.overflow = '';
});

const dialogs = () => Array.from(document.querySelectorAll<HTMLElement>('[role="dialog"]'));

describe('Dialog', () => {
  test('is a modal named by its title and described by its description', () => {
    mounted = render(
      <Dialog open onClose={() => {}} title="Cerrar caja" description="Efectivo esperado: Bs 10,00.">
        <input />
      </Dialog>,
    );
    const [dialog] = dialogs();
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe('Cerrar caja');
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)?.textContent).toBe('Efectivo esperado: Bs 10,00.');
  });

  test.each([
    ['Escape', (_dialog: HTMLElement) => key('Escape'), 1],
    ['the close button', (dialog: HTMLElement) => press(buttonNamed('Cerrar', dialog)), 1],
    ['a press on the backdrop', (dialog: HTMLElement) => press(dialog.parentElement!), 1],
    ['a press inside the panel', (dialog: HTMLElement) => press(dialog.querySelector('p')!), 0],
    ['a press on a field inside', (dialog: HTMLElement) => press(dialog.querySelector('input')!), 0],
    ['another key', (_dialog: HTMLElement) => key('Enter'), 0],
    ['a right-button press on the backdrop', (dialog: HTMLElement) => press(dialog.parentElement!, { button: 2 }), 0],
  ])('%s calls onClose %i time(s)', (_label, act, calls) => {
    const onClose = vi.fn();
    mounted = render(
      <Dialog open onClose={onClose} title="Título" description="Texto">
        <input />
      </Dialog>,
    );
    act(dialogs()[0]);
    expect(onClose).toHaveBeenCalledTimes(calls);
  });

  test('Escape closes only the topmost of two open dialogs', () => {
    const outer = vi.fn();
    const inner = vi.fn();
    mounted = render(
      <>
        <Dialog open onClose={outer} title="Formulario" />
        <Dialog open onClose={inner} title="Confirmar" />
      </>,
    );
    key('Escape');
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
  });

  test('page scrolling stays locked until the last dialog closes, then the earlier value returns', () => {
    document.body.style.overflow = 'scroll';
    function Two({ first, second }: { first: boolean; second: boolean }) {
      return (
        <>
          <Dialog open={first} onClose={() => {}} title="Uno" />
          <Dialog open={second} onClose={() => {}} title="Dos" />
        </>
      );
    }
    mounted = render(<Two first second={false} />);
    expect(document.body.style.overflow).toBe('hidden');
    mounted.rerender(<Two first second />);
    mounted.rerender(<Two first={false} second />);
    expect(document.body.style.overflow).toBe('hidden');
    mounted.rerender(<Two first={false} second={false} />);
    expect(document.body.style.overflow).toBe('scroll');
  });

  test.each([
    ['as it is', false],
    ['under StrictMode, whose development check sets every effect up twice', true],
  ])('rendered %s: focus moves to the field with autoFocus and returns to the button that opened it', (_label, strict) => {
    function Opener() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button onClick={() => setOpen(true)}>Abrir</button>
          <Dialog open={open} onClose={() => setOpen(false)} title="Diálogo">
            <input autoFocus aria-label="Campo" />
          </Dialog>
        </>
      );
    }
    mounted = render(
      strict ? (
        <StrictMode>
          <Opener />
        </StrictMode>
      ) : (
        <Opener />
      ),
    );
    const opener = buttonNamed('Abrir');
    opener.focus();
    press(opener);
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Campo');
    key('Escape');
    expect(dialogs()).toHaveLength(0);
    expect(document.activeElement).toBe(opener);
  });
});
