import { useMemo, useState, type FormEvent } from 'react';
import { Pencil, Plus, Tags, Trash2 } from 'lucide-react';
import { appStore, errorText, type Category } from '../../core';
import { Alert, Button, Card, Dialog, EmptyState, Field, IconButton, PageHeader, TextInput } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { productCountText } from '../catalogue/catalogueText';
import './categories.css';

/** How many products name each category, in one pass over the catalogue. */
function countByCategory(products: readonly { categoryId: string | null }[]): ReadonlyMap<string, number> {
  const counts = new Map<string, number>();
  for (const product of products) {
    const id = product.categoryId;
    if (typeof id === 'string') counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  return counts;
}

export function CategoriesScreen() {
  const categories = useAppStore((s) => s.categories);
  const products = useAppStore((s) => s.products);
  const counts = useMemo(() => countByCategory(products), [products]);
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const [renaming, setRenaming] = useState<Category | null>(null);
  const [deleting, setDeleting] = useState<Category | null>(null);

  const add = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    try {
      appStore.getState().addCategory(name);
      setName('');
      setError('');
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo crear la categoría.');
    }
  };

  return (
    <div className="categories-screen">
      <PageHeader title="Categorías" description="Agrupa el catálogo para encontrarlo más rápido." />

      <Card className="categories-add">
        <form className="categories-add__form" onSubmit={add}>
          <TextInput
            className="categories-add__field"
            placeholder="Nombre de la nueva categoría"
            aria-label="Nombre de la nueva categoría"
            aria-invalid={error ? true : undefined}
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
          <Button variant="positive" type="submit">
            <Plus size={16} aria-hidden="true" />
            Agregar
          </Button>
        </form>
        {error && (
          <p className="mk-field__error" role="alert">
            {error}
          </p>
        )}
      </Card>

      {categories.length === 0 ? (
        <Card>
          <EmptyState icon={Tags} title="Sin categorías" description="Crea categorías para organizar productos por tipo o uso." />
        </Card>
      ) : (
        <Card padded={false}>
          <ul className="categories-list">
            {categories.map((category) => (
              <li key={category.id} className="categories-row">
                <div className="categories-row__text">
                  <div className="categories-row__name">{category.name}</div>
                  <div className="categories-row__count">{productCountText(counts.get(category.id) ?? 0)}</div>
                </div>
                <IconButton icon={Pencil} title="Renombrar" label={`Renombrar ${category.name}`} onClick={() => setRenaming(category)} />
                <IconButton icon={Trash2} danger title="Eliminar" label={`Eliminar ${category.name}`} onClick={() => setDeleting(category)} />
              </li>
            ))}
          </ul>
        </Card>
      )}

      {renaming && <RenameDialog category={renaming} onClose={() => setRenaming(null)} />}
      {deleting && (
        <Dialog
          open
          onClose={() => setDeleting(null)}
          size="sm"
          title="Eliminar categoría"
          description={`«${deleting.name}» se quitará de la lista.`}
          footer={
            <>
              <Button onClick={() => setDeleting(null)}>Cancelar</Button>
              <Button
                variant="danger"
                onClick={() => {
                  appStore.getState().deleteCategory(deleting.id);
                  setDeleting(null);
                }}
              >
                Eliminar
              </Button>
            </>
          }
        >
          <p className="categories-dialog-text">Los productos de esta categoría no se eliminan: quedarán como «Sin categoría».</p>
        </Dialog>
      )}
    </div>
  );
}

function RenameDialog({ category, onClose }: { category: Category; onClose: () => void }) {
  const [name, setName] = useState(String(category.name ?? ''));
  const [error, setError] = useState('');
  const save = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    try {
      appStore.getState().renameCategory(category.id, name);
      onClose();
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo renombrar.');
    }
  };
  return (
    <Dialog
      open
      onClose={onClose}
      size="sm"
      title="Renombrar categoría"
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" type="submit" form="category-rename">
            Guardar
          </Button>
        </>
      }
    >
      <form id="category-rename" onSubmit={save}>
        <Field label="Nombre">
          {(id) => <TextInput id={id} value={name} autoFocus onChange={(event) => setName(event.target.value)} />}
        </Field>
        {error && <Alert>{error}</Alert>}
      </form>
    </Dialog>
  );
}
