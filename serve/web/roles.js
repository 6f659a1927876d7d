// The roles, each including the ones before it (the service checks them
// too; the page only leaves out what a role may not do).
const ORDER = ['viewer', 'operator', 'approver', 'admin'];
export const may = (role, least) => ORDER.indexOf(role) >= ORDER.indexOf(least);
