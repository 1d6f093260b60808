import type { ComponentType } from 'react';
import {
  ArrowLeftRight,
  BookOpen,
  ChartColumn,
  FileText,
  LayoutDashboard,
  Package,
  Settings,
  ShoppingCart,
  Tags,
  Truck,
  Users,
  Wallet,
  type LucideIcon,
} from 'lucide-react';
import { hasPermission, type PermissionKey, type Role } from '../../core';
import { CashScreen } from '../cash/CashScreen';
import { CatalogueScreen } from '../catalogue/CatalogueScreen';
import { CategoriesScreen } from '../categories/CategoriesScreen';
import { DashboardScreen } from '../dashboard/DashboardScreen';
import { MovementsScreen } from '../movements/MovementsScreen';
import { ProductsScreen } from '../products/ProductsScreen';
import { QuotesScreen } from '../quotes/QuotesScreen';
import { ReportsScreen } from '../reports/ReportsScreen';
import { SaleScreen } from '../sale/SaleScreen';
import { SettingsScreen } from '../settings/SettingsScreen';
import { SuppliersScreen } from '../suppliers/SuppliersScreen';
import { UsersScreen } from '../users/UsersScreen';
import { isPathWithin } from './router';

export interface RouteEntry {
  path: string;
  label: string;
  permission: PermissionKey;
  icon: LucideIcon;
  screen: ComponentType;
}

/** Every screen of the application, in the order of the side navigation. */
export const routeEntries: readonly RouteEntry[] = [
  { path: '/', label: 'Panel', permission: 'panel', icon: LayoutDashboard, screen: DashboardScreen },
  { path: '/venta', label: 'Venta', permission: 'venta', icon: ShoppingCart, screen: SaleScreen },
  { path: '/productos', label: 'Productos', permission: 'productos', icon: Package, screen: ProductsScreen },
  { path: '/movimientos', label: 'Movimientos', permission: 'inventario', icon: ArrowLeftRight, screen: MovementsScreen },
  { path: '/categorias', label: 'Categorías', permission: 'inventario', icon: Tags, screen: CategoriesScreen },
  { path: '/proveedores', label: 'Proveedores', permission: 'inventario', icon: Truck, screen: SuppliersScreen },
  { path: '/cotizaciones', label: 'Cotizaciones', permission: 'venta', icon: FileText, screen: QuotesScreen },
  { path: '/caja', label: 'Caja', permission: 'caja', icon: Wallet, screen: CashScreen },
  { path: '/reportes', label: 'Reportes', permission: 'reportes', icon: ChartColumn, screen: ReportsScreen },
  { path: '/catalogo', label: 'Catálogo', permission: 'catalogo', icon: BookOpen, screen: CatalogueScreen },
  { path: '/configuracion', label: 'Configuración', permission: 'configuracion', icon: Settings, screen: SettingsScreen },
  { path: '/usuarios', label: 'Usuarios', permission: 'usuarios', icon: Users, screen: UsersScreen },
];

/**
 * The entries the side navigation lists for a role: those its permissions
 * grant, or all of them when there is no role at all (the guards still apply).
 */
export function visibleEntries(role: Role | null): RouteEntry[] {
  if (!role) return [...routeEntries];
  return routeEntries.filter((entry) => hasPermission(role, entry.permission));
}

/** The entry that shows a path: its own path or one of its sub-paths. */
export function routeFor(path: string): RouteEntry | undefined {
  return routeEntries.find((entry) => isPathWithin(entry.path, path));
}
