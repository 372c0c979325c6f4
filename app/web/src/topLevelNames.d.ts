/** The top-level names of the internet's domains as a browser writes them, parted by spaces. */
declare module "virtual:top-level-names" {
  const names: string;
  export default names;
}
