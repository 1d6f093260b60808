import type { ReceiptSale } from './receiptTypes';

/** The sale printed by the test receipt: 2 × 15 and 1 × 20, discount 5, total 45. */
export function sampleSale(now: Date = new Date()): ReceiptSale & { id: string; cost: number; cashSessionId: string } {
  return {
    id: 'test-receipt',
    number: 'TEST-0001',
    createdAt: now.toISOString(),
    payment: 'efectivo',
    discount: 5,
    total: 45,
    cost: 0,
    cashSessionId: '',
    items: [
      { productId: 'item-1', name: 'Producto de Demostración A', qty: 2, unitPrice: 15 },
      { productId: 'item-2', name: 'Producto de Demostración B', qty: 1, unitPrice: 20 },
    ],
  };
}
