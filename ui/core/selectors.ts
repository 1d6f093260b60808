// Figures and look-ups derived from the store's state, never stored.

import type { CashSession, Role, SaleRecord, User } from './document';
import { round2 } from './format';

interface CashState {
  cashSessions: CashSession[];
}

/** The open cash session: the first one without a closing time. */
export function openCashSession(state: CashState): CashSession | null {
  return state.cashSessions.find((session) => !session.closedAt) ?? null;
}

/** The cash sales the mobile server added to a session (its running total), else 0. */
export function phoneCashSales(session: CashSession | null | undefined): number {
  const value = session?.cashSales;
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function amount(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The unrounded sum of the session's desktop cash sales. */
export function desktopCashSalesSum(sales: readonly SaleRecord[], sessionId: string): number {
  let sum = 0;
  for (const sale of sales) {
    if ((sale as { cashSessionId?: unknown }).cashSessionId === sessionId && sale.payment === 'efectivo') {
      sum += amount(sale.total);
    }
  }
  return sum;
}

/**
 * Cash that should be in the drawer for a session: the opening amount, the
 * session's desktop cash sales and the cash sales taken on phones.
 */
export function expectedCashAmount(session: CashSession, sales: readonly SaleRecord[]): number {
  return round2(amount(session.openingAmount) + desktopCashSalesSum(sales, session.id) + phoneCashSales(session));
}

interface UserState {
  users: User[];
  roles: Role[];
  currentUserId: string | null;
}

export function currentUser(state: UserState): User | null {
  if (state.currentUserId === null) return null;
  return state.users.find((user) => user.id === state.currentUserId) ?? null;
}

export function currentRole(state: UserState): Role | null {
  const user = currentUser(state);
  if (!user) return null;
  return state.roles.find((role) => role.id === user.roleId) ?? null;
}
