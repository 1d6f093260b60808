import { describe, expect, test } from 'vitest';
import { createAppStore, type Product, type Quote } from '../../core';
import { readDiscount, readLine } from './QuoteForm';
import { conversionPreview, differingTotalMessage, filterQuotes, formTotals, productsById, stockProblems, type StatusFilter } from './quoteMath';

function product(id: string, name: string, price: number, stock: number): Product {
  return { id, name, sku: '', categoryId: null, price, cost: price / 2, stock, minStock: 0, unit: 'unidad', createdAt: '', updatedAt: '' };
}

function quote(number: string, changes: Partial<Quote> = {}): Quote {
  return {
    id: number,
    number,
    customerName: 'Comercial Los Andes',
    items: [{ productId: 'p1', name: 'Arroz', qty: 10, unitPrice: 91.39 }],
    total: 913.9,
    discount: 0,
    status: 'pending',
    validUntil: '2026-03-12T14:00:00.000Z',
    createdAt: '2026-03-05T14:00:00.000Z',
    ...changes,
  };
}

describe('quote list filter', () => {
  const quotes = [
    quote('COT-0003', { status: 'converted', customerName: 'Hotel Europa' }),
    quote('COT-0002', { status: 'accepted', customerPhone: '71234567' }),
    quote('COT-0001', { status: 'rejected', customerName: 'Colegio San Calixto' }),
  ];
  test.each<[StatusFilter, string, string[]]>([
    ['all', '', ['COT-0003', 'COT-0002', 'COT-0001']],
    ['pending', '', []],
    ['accepted', '', ['COT-0002']],
    ['converted', '', ['COT-0003']],
    ['all', 'cot-000', ['COT-0003', 'COT-0002', 'COT-0001']],
    ['all', '  cot-0002 ', ['COT-0002']], // part of the number, lower case, trimmed
    ['all', 'EUROPA', ['COT-0003']],
    ['all', '1234', ['COT-0002']], // the phone
    ['all', 'calixto', ['COT-0001']], // rejected shows under "Todas"
    ['accepted', 'europa', []],
  ])('status %s, search «%s»', (status, search, numbers) => {
    expect(filterQuotes(quotes, status, search).map((q) => q.number)).toEqual(numbers);
  });
});

describe('form totals and typed amounts', () => {
  test('a discount larger than the subtotal shows a quoted total of 0', () => {
    expect(formTotals([{ qty: 2, unitPrice: 10 }], 50)).toEqual({ subtotal: 20, total: 0 });
    expect(formTotals([{ qty: 1.5, unitPrice: 12.5 }, { qty: 3, unitPrice: 0.99 }], 1)).toEqual({ subtotal: 21.72, total: 20.72 });
  });

  test.each([
    ['1', '12,50', 1, 12.5, null, null],
    ['2,5', '1.234,50', 2.5, 1234.5, null, null],
    ['', '10', null, 10, 'Indica la cantidad.', null],
    ['0', '10', null, 10, 'La cantidad debe ser mayor que cero.', null],
    ['abc', '10', null, 10, 'Cantidad no válida: «abc»', null],
    ['1', '', 1, null, null, 'Indica el precio.'],
    ['1', '12,5x', 1, null, null, 'Monto no válido: «12,5x»'],
    ['1', '-3', 1, null, null, 'El precio no puede ser negativo.'],
    ['1', '0', 1, 0, null, null],
  ])('a line of «%s» × «%s»', (qtyText, priceText, qty, unitPrice, qtyError, priceError) => {
    expect(readLine({ qtyText, priceText })).toEqual({ qty, unitPrice, qtyError, priceError });
  });

  test.each([
    ['', 0, null],
    ['12,50', 12.5, null],
    ['-1', 0, 'El descuento no puede ser negativo.'],
    ['diez', 0, 'Monto no válido: «diez»'],
  ])('a discount of «%s»', (text, value, error) => {
    expect(readDiscount(text)).toEqual({ value, error });
  });
});

describe('conversion', () => {
  const products = [product('p1', 'Arroz', 114.24, 20), product('p2', 'Aceite', 15, 3)];
  const byId = productsById(products);

  test.each<[string, Quote['items'], string[]]>([
    ['all in stock', [{ productId: 'p1', name: 'Arroz', qty: 10, unitPrice: 91.39 }], []],
    ['more than the stock', [{ productId: 'p2', name: 'Aceite', qty: 5, unitPrice: 15 }], ['Stock insuficiente para «Aceite»: se cotizaron 5 pero solo quedan 3.']],
    ['a deleted product', [{ productId: 'gone', name: 'Yerba', qty: 1, unitPrice: 9 }], ['El producto «Yerba» ya no existe en el catálogo.']],
    // Each line alone: two lines of 2 against a stock of 3 are not added up here.
    ['the same product on two lines', [
      { productId: 'p2', name: 'Aceite', qty: 2, unitPrice: 15 },
      { productId: 'p2', name: 'Aceite', qty: 2, unitPrice: 15 },
    ], []],
  ])('stock check: %s', (_, items, problems) => {
    expect(stockProblems(quote('COT-0001', { items }), byId)).toEqual(problems);
  });

  test('a quote of 10 × 91,39 is charged at today\'s 114,24: the dialog says both totals', () => {
    const preview = conversionPreview(quote('COT-0001'), byId);
    expect(preview).toEqual({ saleTotal: 1142.4, quoteTotal: 913.9, differs: true, discountProblem: null });
    expect(differingTotalMessage(preview)).toBe('La cotización era de Bs 913,90; con los precios actuales la venta será de Bs 1.142,40');
    expect(conversionPreview(quote('COT-0002', { items: [{ productId: 'p2', name: 'Aceite', qty: 2, unitPrice: 15 }], total: 30 }), byId).differs).toBe(false);
  });

  test('a discount larger than the sale at today\'s prices is named before confirming', () => {
    const preview = conversionPreview(quote('COT-0001', { items: [{ productId: 'p2', name: 'Aceite', qty: 1, unitPrice: 50 }], discount: 20, total: 30 }), byId);
    expect(preview.discountProblem).toBe('El descuento de la cotización (Bs 20,00) supera el total con los precios actuales (Bs 15,00).');
  });

  test('the preview is the total the store charges', () => {
    const store = createAppStore();
    store.setState({ products });
    store.getState().openCash(0);
    const made = store.getState().addQuote({
      customerName: 'Hotel Europa',
      items: [
        { productId: 'p1', qty: 3, unitPrice: 100 },
        { productId: 'p2', qty: 1, unitPrice: 12 },
        { productId: 'p2', qty: 1.5, unitPrice: 12 },
      ],
      discount: 7.3,
    });
    const preview = conversionPreview(made, productsById(store.getState().products));
    const sale = store.getState().convertQuoteToSale(made.id, 'qr');
    expect(sale.total).toBe(preview.saleTotal);
    expect(preview.quoteTotal).toBe(made.total);
  });
});
