// Figures and look-ups derived from the store's state, never stored.

import type { CashSession, Role, SaleRecord, User } from './document';
import { round2 } from './format';
import { amount, cashSalesTotal } from './metrics';

interface CashState {
  cashSessions: CashSession[];
}

/** The open cash session: the first one without a closing time. */
export function openCashSession(state: CashState): CashSession | null {
  return state.cashSessions.find((session) => !session.closedAt) ?? null;
}

/** The cash sales the mobile server added to a session (its running total), else 0. */
export function phoneCashSales(session: CashSession | null | undefined): number {
  return amount(session?.cashSales);
}

/**
 * Cash that should be in the drawer for a session: the opening amount, the
 * session's desktop cash sales and the cash sales taken on phones.
 */
export function expectedCashAmount(session: CashSession, sales: readonly SaleRecord[]): number {
  return round2(amount(session.openingAmount) + cashSalesTotal(sales, session.id) + phoneCashSales(session));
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
