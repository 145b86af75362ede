// The inspectors of menus and their navigation.

#include "rui/Menu.h"

namespace rui {

void Menu::im()
{
    r2::Node::im();
}

void Menu::imNavigation()
{
}

void Menu::imValues()
{
}

void Menu::drawSimpleNav()
{
}

void Navigation::im()
{
}

void Navigation::drawLinks(const NavNode&)
{
}

} // namespace rui
