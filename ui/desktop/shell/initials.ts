/** The first letters of the first two words of a name, upper-cased; "?" for a name without words. */
export function initialsOf(name: string): string {
  const letters = name
    .split(/\s+/)
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => Array.from(word)[0].toLocaleUpperCase('es'));
  return letters.length > 0 ? letters.join('') : '?';
}
