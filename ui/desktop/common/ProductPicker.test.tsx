// @vitest-environment jsdom
import { afterEach, describe, expect, test, vi } from 'vitest';
import { act } from 'react';
import { key, press, render, type Rendered } from '../../tests/helpers/dom';
import type { Product } from '../../core';
import { ProductPicker } from './ProductPicker';
import { productByCode, productSearchIndex, searchProducts } from './productSearch';

function product(id: string, name: string, sku = '', stock = 5): Product {
  return { id, name, sku, categoryId: null, price: 10, cost: 6, stock, minStock: 0, unit: 'u', createdAt: '', updatedAt: '' };
}

const shelf = [
  product('p1', 'Yerba Mate 500 g', '7791234567890'),
  product('p2', 'Arroz Grano de Oro 1 kg', 'ARR-01'),
  product('p3', 'Aceite Fino 900 ml', '036000291452'), // a UPC-A code as printed: 12 digits
  product('p4', 'Azúcar Guabirá 1 kg', '04963406'), // a UPC-E code: 8 digits
  product('p5', 'Arroz Integral 1 kg', ''),
];

describe('productSearch', () => {
  const index = productSearchIndex(shelf);

  test.each([
    ['', ['p2', 'p5', 'p4', 'p3', 'p1'].length],
    ['arroz', 2],
    ['  ARROZ  ', 2],
    ['arr-0', 1], // part of a code
    ['azúcar', 1],
    ['leche', 0],
  ])('«%s» finds %i product(s)', (text, count) => {
    expect(searchProducts(index, text)).toHaveLength(count);
  });

  test('lists by name and leaves out the excluded ids', () => {
    expect(searchProducts(index, 'arroz').map((p) => p.id)).toEqual(['p2', 'p5']);
    expect(searchProducts(index, 'arroz', new Set(['p2'])).map((p) => p.id)).toEqual(['p5']);
    expect(searchProducts(index, '', new Set(['p1', 'p3'])).map((p) => p.id)).toEqual(['p2', 'p5', 'p4']);
  });

  test.each([
    ['7791234567890', 'p1'],
    [' arr-01 ', 'p2'], // any letter case, spaces around
    ['036000291452', 'p3'],
    ['0036000291452', 'p3'], // a reader that sends UPC-A as EAN-13
    ['04963406', 'p4'],
    ['049000006346', 'p4'], // UPC-E sent expanded to UPC-A
    ['ARR', undefined], // part of a code is not a code
    ['', undefined],
  ])('the code «%s» names %s', (text, id) => {
    expect(productByCode(index, text)?.id).toBe(id);
  });

  test('a new products list gets a new index; the same list keeps its own', () => {
    expect(productSearchIndex(shelf)).toBe(index);
    const more = [...shelf, product('p6', 'Leche', '')];
    expect(searchProducts(productSearchIndex(more), 'leche')).toHaveLength(1);
  });
});

let mounted: Rendered | undefined;
afterEach(() => {
  mounted?.unmount();
  mounted = undefined;
});

function field(): HTMLInputElement {
  return document.querySelector<HTMLInputElement>('input[role="combobox"]')!;
}

function type(text: string): void {
  const input = field();
  act(() => {
    input.focus();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const options = () => Array.from(document.querySelectorAll<HTMLElement>('[role="option"]'));
const optionNames = () => options().map((o) => o.querySelector('.product-picker__name')!.textContent);

describe('ProductPicker', () => {
  test('chooses nothing by itself: no option is picked or highlighted at opening', () => {
    const onPick = vi.fn();
    mounted = render(<ProductPicker products={shelf} onPick={onPick} />);
    act(() => field().focus());
    expect(options().length).toBe(0);
    key('Enter');
    press(field());
    expect(options().length).toBe(shelf.length);
    expect(options().some((o) => o.getAttribute('aria-selected') === 'true')).toBe(false);
    key('Enter');
    expect(onPick).not.toHaveBeenCalled();
  });

  test('filters as typed and picks with the arrow keys and Enter', () => {
    const onPick = vi.fn();
    mounted = render(<ProductPicker products={shelf} onPick={onPick} />);
    type('arroz');
    expect(optionNames()).toEqual(['Arroz Grano de Oro 1 kg', 'Arroz Integral 1 kg']);
    key('ArrowDown');
    key('ArrowDown');
    key('Enter');
    expect(onPick).toHaveBeenCalledWith(shelf[4]);
    expect(field().value).toBe('');
  });

  test('a click on an option picks it', () => {
    const onPick = vi.fn();
    mounted = render(<ProductPicker products={shelf} onPick={onPick} />);
    type('aceite');
    press(options()[0]);
    expect(onPick).toHaveBeenCalledWith(shelf[2]);
  });

  test.each([
    ['a barcode reader\'s code', '0036000291452', 'p3'],
    ['one match by name', 'yerba', 'p1'],
  ])('Enter picks %s', (_label, text, id) => {
    const onPick = vi.fn();
    mounted = render(<ProductPicker products={shelf} onPick={onPick} />);
    type(text);
    key('Enter');
    expect(onPick).toHaveBeenCalledTimes(1);
    expect(onPick.mock.calls[0][0].id).toBe(id);
  });

  test.each([
    ['an unknown code', '7790000000001', 'No se encontró producto con código «7790000000001».'],
    ['a product already on the list', '7791234567890', '«Yerba Mate 500 g» ya está en la lista.'],
  ])('Enter with %s picks nothing and says why', (_label, text, message) => {
    const onPick = vi.fn();
    mounted = render(<ProductPicker products={shelf} onPick={onPick} excludeIds={['p1']} />);
    type(text);
    key('Enter');
    expect(onPick).not.toHaveBeenCalled();
    expect(document.querySelector('[role="status"]')?.textContent).toBe(message);
  });

  test('Enter with several matches and none highlighted keeps the list open', () => {
    const onPick = vi.fn();
    mounted = render(<ProductPicker products={shelf} onPick={onPick} />);
    type('1 kg');
    key('Enter');
    expect(onPick).not.toHaveBeenCalled();
    expect(options().length).toBe(3);
  });

  test('shows the chosen product while nobody types in it', () => {
    mounted = render(<ProductPicker products={shelf} onPick={() => {}} selected={shelf[1]} />);
    expect(field().value).toBe('Arroz Grano de Oro 1 kg');
  });

  test('3 000 products put only the options in view in the page, also after scrolling', () => {
    const many = Array.from({ length: 3000 }, (_, i) => product(`m${i}`, `Producto ${String(i).padStart(4, '0')}`, `C${i}`));
    const onPick = vi.fn();
    mounted = render(<ProductPicker products={many} onPick={onPick} />);
    act(() => field().focus());
    key('ArrowDown');
    expect(options().length).toBeLessThan(20);
    key('End');
    key('ArrowUp');
    expect(options().length).toBeLessThan(20);
    const active = options().find((o) => o.getAttribute('aria-selected') === 'true');
    expect(active?.textContent).toContain('Producto 2998');
    key('Enter');
    expect(onPick.mock.calls[0][0].name).toBe('Producto 2998');
  });
});
